// velmoxia_ftp_bench: the same large file up and down through our "sftp_upload"/"sftp_download"
// commands on an "ftp_connect" session and through curl and lftp, against one private vsftpd on
// 127.0.0.1, plain FTP and explicit TLS, in one run. Prints MB/s of each client, our ratio to the
// faster of the two others and CPU seconds per GiB. bench/README.md says how to run and read it.
#include <fmt/format.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench/bench_files.h"
#include "bench/figures.h"
#include "bench/ftp_clients.h"
#include "bench/our_client.h"
#include "support/ftp_servers.h"

namespace velmoxia::bench {
namespace {

constexpr std::string_view kProgram = "velmoxia_ftp_bench";

// The defaults run both passes, each figure once, on a 1 GiB file.
struct Options {
    std::uint64_t big_bytes = 1ULL << 30;
    int repeat = 1;  // runs per figure; the median is printed
    bool plain = true;
    bool secure = true;
};

constexpr const char* kUsage = R"(usage: velmoxia_ftp_bench [options]
  --big-mib N     size of the file in MiB (1024)
  --repeat N      runs per figure, the median is printed (1)
  --only plain|tls  one of the two passes
Runs as root: it starts a private vsftpd like the integration tests (scripts/test-env prepares the
test account).
)";

// Answers nothing for anything it does not understand, and for --help too, so bench_main prints
// the usage and ends with status 2 in either case.
std::optional<Options> parse(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string_view flag = argv[i];
        // Every other option takes a value, so a flag in last place is refused before argv is read
        // past its end.
        if (flag == "--help" || flag == "-h" || i + 1 >= argc) return std::nullopt;
        const std::string_view value = argv[++i];
        // Handled before the number is parsed, because its value is a word. Given twice, the last
        // one counts.
        if (flag == "--only") {
            if (value != "plain" && value != "tls") return std::nullopt;
            options.plain = value == "plain";
            options.secure = value == "tls";
            continue;
        }
        std::uint64_t n = 0;
        const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), n);
        // The whole value must be digits: "12x" stops at the x and is refused, as are "-1" and 0.
        if (error != std::errc() || end != value.data() + value.size() || n == 0) return std::nullopt;
        if (flag == "--big-mib") {
            // MiB to bytes: 1024 becomes 1,073,741,824.
            options.big_bytes = n << 20;
        } else if (flag == "--repeat") {
            options.repeat = static_cast<int>(n);
        } else {
            return std::nullopt;
        }
    }
    return options;
}

using Run = std::function<Result<Measured>()>;

// Runs the passes and prints their tables. prepare must come first, since pass transfers the file
// it makes; pass then opens a session, measures the tools' log-in cost, and sends each direction
// through measure and row. The constructor arguments are held by reference except private_dir, so
// they must outlive this object.
class FtpBench {
  public:
    FtpBench(const Options& options, const testing::FtpServer& server, const testing::TestCa& ca, OurClient& ours,
             BenchTree& tree, std::filesystem::path private_dir)
        : options_(options), server_(server), ca_(ca), ours_(ours), tree_(tree), private_dir_(std::move(private_dir)) {}

    // The source is made once and serves both passes, all clients and both directions.
    Result<void> prepare() {
        auto big = tree_.make_big(options_.big_bytes);
        if (!big) return std::move(big).take_error();
        big_ = *big;
        return {};
    }

    // Failing to connect or to log in ends the pass with an error. A failed transfer does not:
    // measure records it in that client's figure and the table shows it.
    Result<void> pass(bool secure) {
        fmt::print("\n{}\n", secure ? "FTPS (explicit TLS 1.2, protected data connections)" : "plain FTP");
        auto id = ours_.connect_ftp(server_.port(), server_.user(), server_.password(), secure);
        if (!id) return fail(fmt::format("our client could not connect: {}", id.error()));
        // transfer_body puts this into each request, so it has to be set before our client's first
        // run.
        session_ = *id;
        const FtpLogin login{server_.port(), server_.user(), server_.password(), secure, ca_.ca_pem};
        const FtpToolClient curl(FtpTool::Curl, private_dir_, login);
        const FtpToolClient lftp(FtpTool::Lftp, private_dir_, login);
        // Measured before any transfer, because the result is subtracted from each tool's runs
        // below.
        auto curl_cost = login_cost(curl);
        auto lftp_cost = login_cost(lftp);
        if (!curl_cost) return std::move(curl_cost).take_error();
        if (!lftp_cost) return std::move(lftp_cost).take_error();
        fmt::print("  log-in CPU taken out: curl {:.3f} s, lftp {:.3f} s\n", curl_cost->cpu, lftp_cost->cpu);
        print_heading();
        for (const bool upload : {true, false}) {
            // Server and clients share this machine's disk, so the same path serves as remote
            // target for an upload and as local target for a download.
            const auto target = tree_.root() / "out" / "big.bin";
            // The order ours, curl, lftp is shared with the set-up list and with figures[0] to
            // figures[2] below. The lambdas capture `upload` and `target` by reference, so they
            // must be run within this iteration.
            const std::vector<Run> works{
                [&] {
                    return ours_.run_all(upload ? "sftp_upload" : "sftp_download",
                                         {transfer_body(big_, target, upload)}, 1);
                },
                [&] { return upload ? curl.upload(big_, target.string()) : curl.download(big_.string(), target); },
                [&] { return upload ? lftp.upload(big_, target.string()) : lftp.download(big_.string(), target); },
            };
            // Only the tools' CPU is reduced. Their wall time already covers the transfer alone,
            // and our session is open before the first run.
            const auto figures = measure(works, {Sample{}, Sample{0, curl_cost->cpu, 0}, Sample{0, lftp_cost->cpu, 0}});
            row(fmt::format("{} {}", human_size(options_.big_bytes), upload ? "upload" : "download"), figures[0],
                figures[1], figures[2]);
        }
        (void)ours_.disconnect(session_);
        return {};
    }

  private:
    // The median of three runs that only log in: the tools' CPU for starting and logging in.
    Result<Sample> login_cost(const FtpToolClient& tool) {
        // Figure serves here just for its median: CPU times of 0.03, 0.01 and 0.02 s give 0.02.
        // One failed log-in fails the whole cost.
        Figure runs;
        for (int i = 0; i < 3; ++i) {
            auto measured = tool.login(big_.string());
            if (!measured) return fail(fmt::format("{} could not log in: {}", tool.name(), measured.error()));
            runs.runs.push_back({measured->wall_seconds, measured->cpu_seconds, 0});
        }
        return runs.median();
    }

    // Each of `works` options_.repeat times, taking turns (each turn begun by the next client) so
    // that a change in the machine's load falls on every client alike, each into an empty <tree>/out. The copy is compared after each
    // run (untimed) and removed after the last. `set_up` is taken off each client's figures.
    std::vector<Figure> measure(const std::vector<Run>& works, const std::vector<Sample>& set_up) {
        std::vector<Figure> figures(works.size());
        const auto target = tree_.root() / "out" / "big.bin";
        for (int i = 0; i < options_.repeat; ++i) {
            for (std::size_t k = 0; k < works.size(); ++k) {
                // With three clients the first turn runs 0, 1, 2, the second 1, 2, 0 and the third
                // 2, 0, 1.
                const std::size_t w = (k + static_cast<std::size_t>(i)) % works.size();  // a new first each turn
                // A client that failed once sits out its remaining turns, while the others go on.
                if (!figures[w].error.empty()) continue;
                // Emptying the folder before each run means an earlier client's copy cannot pass
                // the comparison for a run that wrote nothing.
                if (auto out = tree_.fresh("out"); !out) {
                    figures[w].error = out.error();
                    continue;
                }
                auto measured = works[w]();
                if (!measured) {
                    figures[w].error = measured.error();
                    continue;
                }
                // A run counts only when its copy matches, so a fast but wrong transfer never
                // reaches the figures.
                if (auto same = same_file(big_, target); !same) {
                    figures[w].error = same.error();
                    continue;
                }
                // Clamped at zero, since a run can cost less than the median log-in: 0.02 s less
                // 0.03 s counts as 0. The server's CPU is not measured here and stays 0.
                figures[w].runs.push_back({std::max(0.0, measured->wall_seconds - set_up[w].wall),
                                           std::max(0.0, measured->cpu_seconds - set_up[w].cpu), 0});
            }
        }
        (void)tree_.fresh("out");
        return figures;
    }

    // The source side is always the bench's file, `big`; the copy goes to `copy`.
    Json transfer_body(const std::filesystem::path& big, const std::filesystem::path& copy, bool upload) {
        Json body = Json::object();
        body["sessionId"] = session_;
        // The counter belongs to the bench and is never reset, so ids do not repeat between the
        // two passes: ftp-bench-1, ftp-bench-2 and so on.
        body["transferId"] = fmt::format("ftp-bench-{}", ++transfer_counter_);
        // The source is local for an upload and remote for a download, so the two keys trade
        // places with the direction.
        body[upload ? "localPath" : "remotePath"] = big.string();
        body[upload ? "remotePath" : "localPath"] = copy.string();
        body["conflictAction"] = "overwrite";
        body["fileSize"] = options_.big_bytes;
        return body;
    }

    static void print_heading() {
        // The column widths are those of the data line in row; change them together.
        fmt::print("  {:<22} {:>9} {:>9} {:>9} {:>7}  {:>9} {:>9} {:>9}\n", "work", "ours", "curl", "lftp",
                   "ratio", "ours CPU", "curl CPU", "lftp CPU");
        fmt::print("  {:<22} {:>9} {:>9} {:>9} {:>7}  {:>9} {:>9} {:>9}\n", "", "MB/s", "MB/s", "MB/s",
                   "/faster", "s/GiB", "s/GiB", "s/GiB");
    }

    void row(const std::string& label, const Figure& ours, const Figure& curl, const Figure& lftp) const {
        const auto bytes = static_cast<double>(options_.big_bytes);
        // MB here is a million bytes, though the file's size is in binary units: 1 GiB in 2 s is
        // 537 MB/s. Zero stands for a failed client and also avoids dividing by a zero time.
        const auto rate = [&](const Figure& f) {
            return f.ok() && f.median().wall > 0 ? bytes / 1e6 / f.median().wall : 0.0;
        };
        const auto rate_cell = [&](const Figure& f) { return f.ok() ? rate_text(rate(f)) : std::string("-"); };
        // Scaled to one GiB whatever the file size: 0.5 s for 256 MiB prints as 2.00.
        const auto cpu_cell = [&](const Figure& f) {
            return f.ok() ? fmt::format("{:.2f}", f.median().cpu * kGiB / bytes) : std::string("-");
        };
        // A failed tool has rate 0, so the other one becomes the yardstick. When both failed there
        // is nothing to divide by and the ratio is "-".
        const double faster = std::max(rate(curl), rate(lftp));
        // Above 1 means ours is faster: 600 MB/s against 500 gives 1.20.
        const std::string ratio = ours.ok() && faster > 0 ? fmt::format("{:.2f}", rate(ours) / faster) : "-";
        fmt::print("  {:<22} {:>9} {:>9} {:>9} {:>7}  {:>9} {:>9} {:>9}\n", label, rate_cell(ours), rate_cell(curl),
                   rate_cell(lftp), ratio, cpu_cell(ours), cpu_cell(curl), cpu_cell(lftp));
        if (options_.repeat > 1) {
            const auto each = [&](const Figure& f) {
                std::string text;
                for (const auto& run : f.runs) text += " " + rate_text(run.wall > 0 ? bytes / 1e6 / run.wall : 0.0);
                return text;
            };
            fmt::print("      every run, MB/s: ours{}; curl{}; lftp{}\n", each(ours), each(curl), each(lftp));
        }
        // Pointers keep the list from copying the figures and their runs.
        for (const auto& [who, f] : {std::pair{"ours", &ours}, std::pair{"curl", &curl}, std::pair{"lftp", &lftp}})
            if (!f->error.empty()) fmt::print("      {} not measured: {}\n", who, f->error);
        // Shows each row as soon as it is measured, even when stdout goes to a pipe or file and is
        // buffered in blocks.
        std::fflush(stdout);
    }

    const Options& options_;
    const testing::FtpServer& server_;
    const testing::TestCa& ca_;
    OurClient& ours_;
    BenchTree& tree_;
    std::filesystem::path private_dir_;
    std::filesystem::path big_;
    std::string session_;
    std::uint64_t transfer_counter_ = 0;
};

// Answers 2 when vsftpd cannot be started here, 1 when a step or a pass fails, and 0 otherwise. A
// client whose transfers failed appears in the table and does not change the status.
int run(const Options& options) {
    if (const auto reason = testing::ftp_server_unavailable_reason(testing::FtpServerKind::Vsftpd)) {
        fmt::print(stderr, "velmoxia_ftp_bench: cannot start the private vsftpd: {}\n", *reason);
        return 2;
    }
    // Declared first and so destroyed last, after the server that was given the CA made in it.
    const testing::TempDir private_dir;  // the CA, the tools' netrc and command files
    auto ca = testing::TestCa::make(private_dir.path(), "bench");
    if (!went_well(kProgram, ca)) return 1;
    // Our client trusts the system roots; the bench's CA stands in for them.
    ::setenv("SSL_CERT_FILE", ca->ca_pem.c_str(), 1);
    auto started = testing::FtpServer::start(testing::FtpServerKind::Vsftpd, *ca);
    if (!went_well(kProgram, started)) return 1;
    // The tree belongs to the account the server logs in, so uploads can be written into it.
    auto tree = BenchTree::make((*started)->user());
    if (!went_well(kProgram, tree)) return 1;
    const testing::TempDir data_home;
    ::setenv("XDG_DATA_HOME", data_home.path().c_str(), 1);
    // Created once both environment variables above are set, and given the same folder as
    // XDG_DATA_HOME.
    OurClient ours(data_home.path());
    // Declared after everything it refers to, so it is destroyed before them.
    FtpBench bench(options, **started, *ca, ours, **tree, private_dir.path());
    // These two clients exist just to be asked their version, which uses the tool's name alone; an
    // empty folder and log-in are enough.
    fmt::print("velmoxia_ftp_bench: vsftpd on 127.0.0.1, {} cores; {}; {}\n", std::thread::hardware_concurrency(),
               FtpToolClient(FtpTool::Curl, {}, {}).version(), FtpToolClient(FtpTool::Lftp, {}, {}).version());
    fmt::print("ours through the command dispatcher on an open session; curl and lftp one process per run,\n"
               "timed by their own reports of the transfer (log-in left out); median of {} run(s) per figure;\n"
               "CPU: ours = this process, theirs = the tool's process less its log-in\n",
               options.repeat);
    if (!went_well(kProgram, bench.prepare())) return 1;
    // Plain FTP runs first. A failed pass ends the program, so a failure there means the TLS pass
    // is not tried.
    for (const bool secure : {false, true}) {
        if (!(secure ? options.secure : options.plain)) continue;
        if (!went_well(kProgram, bench.pass(secure))) return 1;
    }
    return 0;
}

}  // namespace
}  // namespace velmoxia::bench

int main(int argc, char** argv) {
    return velmoxia::bench::bench_main(argc, argv, velmoxia::bench::kUsage, velmoxia::bench::parse,
                                       velmoxia::bench::run);
}
