// What the benchmarks print: runs, their medians, rates and sizes as text, and how a benchmark
// program reports its arguments not understood or a step that failed.
#pragma once

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "base/openssl_lifetime.h"
#include "util/result.h"

namespace velmoxia::bench {

inline constexpr double kGiB = 1024.0 * 1024.0 * 1024.0;

// One measured run: wall time, the client's CPU and the server's CPU, in seconds.
struct Sample {
    double wall = 0;
    double cpu = 0;
    double server_cpu = 0;
};

// The median of each figure over the runs, or the first failure.
struct Figure {
    std::vector<Sample> runs;
    std::string error;

    [[nodiscard]] bool ok() const { return error.empty() && !runs.empty(); }
    [[nodiscard]] Sample median() const {
        const auto pick = [&](double Sample::*field) {
            std::vector<double> values;
            for (const auto& run : runs) values.push_back(run.*field);
            std::sort(values.begin(), values.end());
            return values[values.size() / 2];
        };
        return {pick(&Sample::wall), pick(&Sample::cpu), pick(&Sample::server_cpu)};
    }
};

// Three significant digits or more: small-file rates over a long round trip are well below 1 MB/s.
inline std::string rate_text(double mb_per_s) {
    if (mb_per_s >= 100) return fmt::format("{:.0f}", mb_per_s);
    if (mb_per_s >= 10) return fmt::format("{:.1f}", mb_per_s);
    if (mb_per_s >= 1) return fmt::format("{:.2f}", mb_per_s);
    return fmt::format("{:.3f}", mb_per_s);
}

inline std::string human_size(std::uint64_t bytes) {
    if (bytes % (1ULL << 30) == 0) return fmt::format("{} GiB", bytes >> 30);
    if (bytes % (1ULL << 20) == 0) return fmt::format("{} MiB", bytes >> 20);
    if (bytes % (1ULL << 10) == 0) return fmt::format("{} KiB", bytes >> 10);
    return fmt::format("{} B", bytes);
}

// Whether `step` went well; a failure goes to stderr as "<program>: <error>".
template <typename T>
bool went_well(std::string_view program, const Result<T>& step) {
    if (step) return true;
    fmt::print(stderr, "{}: {}\n", program, step.error());
    return false;
}

// A benchmark's main(): `parse` reads the arguments (`usage` goes to stderr, status 2, when it
// answers none), then `run` measures with them and answers the exit status; what it printed is
// flushed out before the program ends.
template <typename Parse, typename Run>
int bench_main(int argc, char** argv, const char* usage, Parse parse, Run run) {
    base::keep_openssl_until_exit();
    const auto options = parse(argc, argv);
    if (!options) {
        std::fputs(usage, stderr);
        return 2;
    }
    const int status = run(*options);
    std::fflush(stdout);
    return status;
}

}  // namespace velmoxia::bench
