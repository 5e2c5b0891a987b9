// Random identifiers. Session, request and temporary-file ids are random version-4 UUIDs in their
// usual text form: 36 characters, lower-case hexadecimal in groups of 8-4-4-4-12 joined by "-", the
// version digit "4" and a variant digit of 8, 9, a or b. The bits come from the kernel's
// cryptographic generator (getrandom), so ids cannot be guessed from earlier ones.
#pragma once

#include <string>

namespace velmoxia {

// A new random UUID, e.g. "3f2b8c1e-9a4d-4e6f-b1c2-7d8e9f0a1b2c".
[[nodiscard]] std::string uuid_v4();

// The first 8 characters of a new uuid_v4(): 8 lower-case hexadecimal digits.
[[nodiscard]] std::string short_uuid8();

}  // namespace velmoxia
