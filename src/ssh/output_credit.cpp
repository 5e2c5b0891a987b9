#include "ssh/output_credit.h"

#include <algorithm>

namespace velmoxia::ssh {

bool OutputCredit::holding() {
    const auto left = outstanding();
    if (!holding_ && left > kHighWater) holding_ = true;
    if (holding_ && left <= kLowWater) holding_ = false;
    return holding_;
}

void OutputCredit::acknowledge(std::uint64_t units) {
    const auto sent = sent_.load(std::memory_order_relaxed);
    auto seen = acknowledged_.load(std::memory_order_relaxed);
    while (true) {
        const auto next = std::min(sent, seen + std::min(units, sent));
        if (next <= seen) return;
        if (acknowledged_.compare_exchange_weak(seen, next, std::memory_order_relaxed)) return;
    }
}

void OutputCredit::forgive() {
    const auto sent = sent_.load(std::memory_order_relaxed);
    auto seen = acknowledged_.load(std::memory_order_relaxed);
    while (seen < sent && !acknowledged_.compare_exchange_weak(seen, sent, std::memory_order_relaxed)) {
    }
}

std::uint64_t OutputCredit::outstanding() const {
    const auto acknowledged = acknowledged_.load(std::memory_order_relaxed);
    const auto sent = sent_.load(std::memory_order_relaxed);
    return sent > acknowledged ? sent - acknowledged : 0;
}

std::uint64_t utf16_length(std::string_view utf8) {
    std::uint64_t units = 0;
    for (const char c : utf8) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte & 0xC0) != 0x80) ++units;  // a character begins
        if (byte >= 0xF0) ++units;           // outside the BMP: a surrogate pair
    }
    return units;
}

}  // namespace velmoxia::ssh
