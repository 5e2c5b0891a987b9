// A packed listing read back the way the page's bridge reads it, for tests: [folder, entries] with
// each entry the record the plain answer holds.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "util/json.h"
#include "util/result.h"

namespace velmoxia::testing {

// From the packed text of an answer and of the parts that went ahead of it.
[[nodiscard]] Result<Json> unpack_listing_text(std::string_view text, const std::vector<std::string>& parts = {});

}  // namespace velmoxia::testing
