// velmoxia_bench: the same files through our "sftp_upload"/"sftp_download" commands and through
// OpenSSH's sftp (and a copy between two sessions through "sftp_transfer_remote_to_remote" and
// `scp -3`), against one private sshd on 127.0.0.1, first directly and then through a relay that
// adds a round trip. Prints MB/s of both clients, their ratio and CPU seconds per GiB.
// bench/README.md says how to run it and how to read the figures.
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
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
#include "bench/openssh_client.h"
#include "bench/our_client.h"
#include "bench/peers.h"
#include "support/sshd_fixture.h"

namespace velmoxia::bench {
namespace {

constexpr std::string_view kProgram = "velmoxia_bench";

// The defaults are repeated as text in kUsage, so the two have to change together: big_bytes of 1
// << 30 is the 1024 MiB shown there, and file_bytes of 4'096 the 4 KiB.
struct Options {
    std::uint64_t big_bytes = 1ULL << 30;
    std::size_t files = 2'000;
    std::size_t file_bytes = 4'096;
    std::size_t medium_files = 20;  // 0 skips the medium-file rows
    std::size_t medium_bytes = 50u << 20;
    std::size_t entries = 20'000;  // the folder of the listing row; 0 skips it
    std::chrono::milliseconds rtt{20};  // added round trip of the second pass; 0 skips that pass
    // Transfers at once, as the page's transfer queue runs them: its default of 3 workers, and 10.
    std::vector<std::size_t> parallel{3, 10};
    int repeat = 1;                     // runs per figure; the median is printed
    std::string cipher;                 // empty: the one our client agrees on by default
    std::string mac;
};

constexpr const char* kUsage = R"(usage: velmoxia_bench [options]
  --big-mib N     size of the large file in MiB (1024)
  --files N       number of small files (2000)
  --file-kib N    size of each small file in KiB (4)
  --medium N      number of medium-size files, 0 for none (20)
  --medium-mib N  size of each medium-size file in MiB (50)
  --entries N     entries of the folder the listing row lists, 0 for none (20000)
  --rtt-ms N      round trip added by the relay in the second pass, 0 for none (20)
  --parallel N,M  transfers of ours at once in the "at a time" rows (3,10)
  --repeat N      runs per figure, the median is printed (1)
  --cipher NAME   cipher for both clients (default: the one our client agrees on by itself)
  --mac NAME      MAC for both clients, for ciphers that are not AEAD
Runs as root: it starts a private sshd like the integration tests (scripts/test-env prepares the
test account).
)";

// Accepts plain decimal digits and nothing else. from_chars stops at the first character it cannot
// use, so "12k" fails the end check; an empty text, a minus sign or a value beyond 64 bits sets
// the error code.
std::optional<std::uint64_t> number(std::string_view text) {
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Takes the arguments as flag and value pairs, and a later use of a flag replaces an earlier one.
// Help, an unknown flag and a bad value all end in nullopt, so the caller cannot tell them apart.
std::optional<Options> parse(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string_view flag = argv[i];
        // Tested before argv[++i] is read: every flag needs a value, so one standing last on the
        // line is refused here and not read past the end of argv.
        if (flag == "--help" || flag == "-h" || i + 1 >= argc) return std::nullopt;
        const std::string_view value = argv[++i];
        if (flag == "--cipher") {
            options.cipher = value;
            continue;
        }
        if (flag == "--mac") {
            options.mac = value;
            continue;
        }
        if (flag == "--parallel") {
            options.parallel.clear();
            // For "3,10" the first piece ends at 1 and start becomes 2; the second find returns
            // npos, which min turns into the length 4, and start 5 ends the loop. Using <= makes
            // an empty piece count, so "3," and "" are refused, and the list that is returned has
            // at least one entry, which pass() needs for front().
            for (std::size_t start = 0; start <= value.size();) {
                const auto end = std::min(value.find(',', start), value.size());
                const auto n = number(value.substr(start, end - start));
                if (!n || *n == 0) return std::nullopt;
                options.parallel.push_back(*n);
                start = end + 1;
            }
            continue;
        }
        const auto n = number(value);
        if (!n) return std::nullopt;
        // The "> 0" tests sit in the conditions, so a zero for these flags falls through to the
        // last branch and is refused like an unknown flag. --medium, --entries and --rtt-ms take
        // zero, which switches their part off.
        if (flag == "--big-mib" && *n > 0) {
            // MiB to bytes by shifting: 1024 << 20 is 1073741824, the default.
            options.big_bytes = *n << 20;
        } else if (flag == "--files" && *n > 0) {
            options.files = *n;
        } else if (flag == "--file-kib" && *n > 0) {
            options.file_bytes = *n << 10;
        } else if (flag == "--medium") {
            options.medium_files = *n;
        } else if (flag == "--entries") {
            options.entries = *n;
        } else if (flag == "--medium-mib" && *n > 0) {
            options.medium_bytes = *n << 20;
        } else if (flag == "--rtt-ms") {
            options.rtt = std::chrono::milliseconds(*n);
        } else if (flag == "--repeat" && *n > 0) {
            options.repeat = static_cast<int>(*n);
        } else {
            return std::nullopt;
        }
    }
    return options;
}

// Runs the rows of the table. prepare() comes first, since warm_up() and between_sessions() take
// the first name in small_; after it pass() can be called once per port. Nearly every figure goes
// through measure(), which relies on session_, port_ and connect_cost_ as the current pass set
// them. Sources and copies lie in one tree on this machine, so the same paths serve as local and
// remote ones and a copy can be compared on disk.
class Bench {
  public:
    Bench(const Options& options, testing::SshdServer& server, OurClient& ours, const OpensshSftp& openssh,
          BenchTree& tree, std::filesystem::path key, std::vector<pid_t> other_children)
        : options_(options),
          server_(server),
          ours_(ours),
          openssh_(openssh),
          tree_(tree),
          sshd_cpu_(server, std::move(other_children)),
          key_(std::move(key)) {}

    // Makes the sources once for all passes. The first failure is returned at once, and medium_
    // stays empty when no medium files are asked for, which is what pass() tests.
    Result<void> prepare() {
        auto big = tree_.make_big(options_.big_bytes);
        if (!big) return std::move(big).take_error();
        big_ = *big;
        auto small = tree_.make_files("small", options_.files, options_.file_bytes);
        if (!small) return std::move(small).take_error();
        small_ = std::move(*small);
        if (options_.medium_files > 0) {
            auto medium = tree_.make_files("medium", options_.medium_files, options_.medium_bytes);
            if (!medium) return std::move(medium).take_error();
            medium_ = std::move(*medium);
        }
        if (options_.entries > 0) {
            // The names are not kept: listing() needs only the folder and its count. A size of 0
            // makes the files empty, as nothing reads them.
            auto entries = tree_.make_files("entries", options_.entries, 0);
            if (!entries) return std::move(entries).take_error();
        }
        return {};
    }

    // Every row over `port`: directly to the server or through the relay.
    Result<void> pass(const std::string& title, std::uint16_t port) {
        fmt::print("\n{}\n", title);
        // A new session for each pass, because the port decides whether the traffic is delayed. A
        // failure here, in measure_connect_cost() or in between_sessions() ends the pass; a
        // failure inside a single figure only shows up in its row.
        auto id = ours_.connect(port, server_.user(), key_);
        if (!id) return fail(fmt::format("our client could not connect: {}", id.error()));
        session_ = *id;
        port_ = port;
        // warm_up() needs session_, and the cost measurement needs port_. The cost is taken again
        // in each pass, since setting up a connection through the relay includes its delay, and it
        // has to be known before the first OpenSSH figure is corrected with it.
        warm_up();
        if (auto cost = measure_connect_cost(); !cost) return cost;
        fmt::print(
            "  OpenSSH connection set-up taken out of its figures: {:.3f} s, {:.3f} CPU s (sftp+ssh), "
            "{:.3f} CPU s (sshd)\n",
            connect_cost_.wall, connect_cost_.cpu, connect_cost_.server_cpu);
        print_heading();

        const std::uint64_t big_bytes = options_.big_bytes;
        // Widened before the multiplication. The default set gives 2000 x 4096 = 8192000 bytes,
        // the amount the rates of the small-file rows are worked out from.
        const std::uint64_t small_bytes = static_cast<std::uint64_t>(options_.files) * options_.file_bytes;
        const std::string small_label =
            fmt::format("{} x {}", options_.files, human_size(options_.file_bytes));
        for (const bool upload : {true, false}) {
            const std::string way = upload ? "upload" : "download";
            const Figure ours = big(upload, false);
            const Figure theirs = big(upload, true);
            row(fmt::format("{} {}", human_size(big_bytes), way), big_bytes, ours, theirs);
        }
        if (auto copied = between_sessions(); !copied) return copied;
        if (options_.entries > 0) listing();

        const Files small_set{"small", &small_, options_.file_bytes};
        for (const bool upload : {true, false}) {
            const std::string way = upload ? "upload" : "download";
            // OpenSSH is measured once per direction and that figure is set against our client at
            // each degree of parallelism, so those rows share one base.
            const Figure theirs = folder(small_set, upload, true, 1);
            const Figure one_by_one = folder(small_set, upload, false, 1);
            row(fmt::format("{} {}, 1 at a time", small_label, way), small_bytes, one_by_one, theirs);
            per_file(one_by_one, theirs, options_.files);
            for (const std::size_t parallel : options_.parallel) {
                const Figure several = folder(small_set, upload, false, parallel);
                // Marked as reused each time, since the "1 at a time" row has already printed the
                // OpenSSH figure and any error it carried.
                row(fmt::format("{} {}, {} at a time", small_label, way, parallel), small_bytes, several, theirs,
                    true);
                wall_share(several, theirs);
            }
        }
        if (!medium_.empty()) {
            const Files medium_set{"medium", &medium_, options_.medium_bytes};
            const std::uint64_t medium_bytes = static_cast<std::uint64_t>(options_.medium_files) * options_.medium_bytes;
            const std::string medium_label =
                fmt::format("{} x {}", options_.medium_files, human_size(options_.medium_bytes));
            for (const bool upload : {true, false}) {
                const std::string way = upload ? "upload" : "download";
                const Figure theirs = folder(medium_set, upload, true, 1);
                for (const std::size_t parallel : options_.parallel) {
                    const Figure several = folder(medium_set, upload, false, parallel);
                    // There is no "1 at a time" row here, so the first entry of the list
                    // introduces the OpenSSH figure and the later ones refer back to it: with 3,10
                    // only the row for 10 is marked.
                    row(fmt::format("{} {}, {} at a time", medium_label, way, parallel), medium_bytes, several,
                        theirs, parallel != options_.parallel.front());
                }
            }
        }

        (void)ours_.disconnect(session_);
        return {};
    }

  private:
    using Run = std::function<Result<Measured>()>;

    // A folder of sources: its name below the tree, its files' names and their size.
    struct Files {
        std::string folder;
        // Points at small_ or medium_, which must stay unchanged while a Files is in use.
        const std::vector<std::string>* names;
        std::uint64_t size;
    };

    // Runs `work` options_.repeat times; `check` looks at the copy after each run (untimed) and
    // `reset` makes room for the next.
    Figure measure(const std::function<Result<void>()>& reset, const Run& work,
                   const std::function<Result<void>()>& check, bool openssh) {
        // One failed run, reset or check discards the samples gathered so far and returns a Figure
        // that carries only the error, so a median is not built from fewer runs than the heading
        // promises.
        Figure figure;
        for (int i = 0; i < options_.repeat; ++i) {
            if (auto ready = reset(); !ready) return {{}, ready.error()};
            // Both readings are taken after reset() and before work(), so clearing the folder
            // falls outside the interval and the process count is the one from before OpenSSH
            // connects.
            const double server_before = sshd_cpu_.seconds();
            const std::size_t processes = sshd_cpu_.processes();
            auto measured = work();
            // An OpenSSH run opens and closes its own connection, so the server's processes are
            // given time to settle before its CPU is read. Our session stays open across runs and
            // needs no such wait.
            if (openssh) sshd_cpu_.settle(processes);
            // Read before check(), which compares the copied files and is not part of the
            // transfer.
            const double server_after = sshd_cpu_.seconds();
            if (!measured) return {{}, measured.error()};
            if (auto same = check(); !same) return {{}, same.error()};
            Sample sample{measured->wall_seconds, measured->cpu_seconds, server_after - server_before};
            if (openssh) {
                // Our client connects once, outside the figures, while OpenSSH connects on each
                // run, so its set-up is subtracted. With 0.150 s measured and 0.120 s of set-up,
                // 0.030 s remain; if a run took less than the set-up did, max() holds the result
                // at zero.
                sample.wall = std::max(0.0, sample.wall - connect_cost_.wall);
                sample.cpu = std::max(0.0, sample.cpu - connect_cost_.cpu);
                sample.server_cpu = std::max(0.0, sample.server_cpu - connect_cost_.server_cpu);
            }
            figure.runs.push_back(sample);
        }
        (void)empty_out();  // the last copy goes before the next row
        return figure;
    }

    // An empty <tree>/out for the next copy.
    Result<void> empty_out() {
        auto out = tree_.fresh("out");
        if (!out) return std::move(out).take_error();
        return {};
    }

    // The direction swaps the keys, not the arguments: from is localPath for an upload and
    // remotePath for a download, and to takes the other key. The counter is raised for each body,
    // so ids start at bench-1 and do not repeat within a Bench, even across passes.
    Json transfer_body(const std::string& from, const std::string& to, bool upload, std::uint64_t size) {
        Json body = Json::object();
        body["sessionId"] = session_;
        body["transferId"] = fmt::format("bench-{}", ++transfer_counter_);
        body[upload ? "localPath" : "remotePath"] = from;
        body[upload ? "remotePath" : "localPath"] = to;
        body["conflictAction"] = "overwrite";
        body["fileSize"] = size;
        return body;
    }

    // Opens the session's SFTP channel before anything is timed (the first transfer opens it).
    void warm_up() {
        auto place = tree_.fresh("out");
        if (!place) return;
        // Always an upload of one small file, whose result is ignored: if the transfer cannot
        // work, the first measured row reports the error. The copy goes when the next reset
        // empties out.
        const std::vector<Json> bodies{transfer_body((tree_.root() / "small" / small_.front()).string(),
                                                     (*place / "warm").string(), true, options_.file_bytes)};
        (void)ours_.run_all("sftp_upload", bodies, 1);
    }

    // Times a batch with the single command pwd, which moves no file data, so what is left is
    // starting the programs, connecting and logging in.
    Result<void> measure_connect_cost() {
        Figure figure;
        for (int i = 0; i < 3; ++i) {
            const double before = sshd_cpu_.seconds();
            const std::size_t processes = sshd_cpu_.processes();
            auto measured = openssh_.run(port_, {"pwd"});
            if (!measured) return fail(fmt::format("OpenSSH sftp failed: {}", measured.error()));
            // The server's share is read only after settling, in the same order as in measure(),
            // so that the value subtracted there covers the same work.
            sshd_cpu_.settle(processes);
            figure.runs.push_back(
                {measured->wall_seconds, measured->cpu_seconds, sshd_cpu_.seconds() - before});
        }
        // The cheapest of the three: set-up cost without scheduling noise.
        connect_cost_ = figure.runs.front();
        // The minimum is taken for each field by itself, so the result may join the wall time of
        // one run with the CPU time of another.
        for (const auto& run : figure.runs) {
            connect_cost_.wall = std::min(connect_cost_.wall, run.wall);
            connect_cost_.cpu = std::min(connect_cost_.cpu, run.cpu);
            connect_cost_.server_cpu = std::min(connect_cost_.server_cpu, run.server_cpu);
        }
        return {};
    }

    // The large file one way, by one client.
    Figure big(bool upload, bool openssh) {
        // The same target serves both directions and both clients. The reset before each run
        // empties its folder, so a leftover copy cannot satisfy the check.
        const auto target = tree_.root() / "out" / "big.bin";
        const auto reset = [&] { return empty_out(); };
        const auto check = [&] { return same_file(big_, target); };
        if (openssh) {
            const Run work = [&] {
                return openssh_.run(port_, {fmt::format("{} -p {} {}", upload ? "put" : "get",
                                                        batch_quote(big_), batch_quote(target))});
            };
            return measure(reset, work, check, true);
        }
        const Run work = [&] {
            // The body is built inside the lambda, so each repeat gets a transfer id of its own.
            return ours_.run_all(upload ? "sftp_upload" : "sftp_download",
                                 {transfer_body(big_, target, upload, options_.big_bytes)}, 1);
        };
        return measure(reset, work, check, false);
    }

    // A folder of files one way. OpenSSH copies the folder (put -r / get -r: one file after the
    // other); ours copies each file with its own command, `parallel` at a time, into a folder made
    // beforehand, as the page's transfer queue does after its folder scan.
    Figure folder(const Files& files, bool upload, bool openssh, std::size_t parallel) {
        const auto source = tree_.root() / files.folder;
        const auto target = tree_.root() / "out" / files.folder;
        const auto check = [&] { return same_files(source, target, *files.names); };
        if (openssh) {
            // Only out itself is made here. sftp copies into a target folder that already exists,
            // so with out/small present the files would land in out/small/small and the check
            // would not find them.
            const auto reset = [&] { return empty_out(); };
            const Run work = [&] {
                return openssh_.run(port_, {fmt::format("{} -r -p {} {}", upload ? "put" : "get",
                                                        batch_quote(source), batch_quote(target))});
            };
            return measure(reset, work, check, true);
        }
        // The order matters: empty_out() replaces the parent folder, so the folder for the files
        // has to be made after it.
        const auto reset = [&]() -> Result<void> {
            if (auto out = empty_out(); !out) return out;
            auto made = tree_.fresh("out/" + files.folder);
            if (!made) return std::move(made).take_error();
            return {};
        };
        const Run work = [&] {
            std::vector<Json> bodies;
            // One command per file, 2000 bodies for the default small set. All of them are handed
            // over together, and run_all gets the limit on how many run at once.
            for (const auto& name : *files.names) {
                bodies.push_back(transfer_body(source / name, target / name, upload, files.size));
            }
            return ours_.run_all(upload ? "sftp_upload" : "sftp_download", bodies, parallel);
        };
        return measure(reset, work, check, false);
    }

    // The folder of options_.entries empty files listed: ours with "sftp_list_remote" (the READDIRs,
    // the records and their JSON text, as the page gets them), OpenSSH's sftp with `ls -1`.
    void listing() {
        const auto folder = tree_.root() / "entries";
        // A listing leaves nothing to clear or compare, so this stands in for both reset and
        // check.
        const auto nothing = [] { return Result<void>(); };
        Json body = Json::object();
        body["sessionId"] = session_;
        body["path"] = folder.string();
        const Run work = [&] { return ours_.run_all("sftp_list_remote", {body}, 1); };
        const Figure ours = measure(nothing, work, nothing, false);
        const Run theirs_work = [&] { return openssh_.run(port_, {fmt::format("ls -1 {}", batch_quote(folder))}); };
        const Figure theirs = measure(nothing, theirs_work, nothing, true);
        if (!ours.ok() || !theirs.ok()) {
            fmt::print("  listing not measured: {}\n", ours.ok() ? theirs.error : ours.error);
            return;
        }
        const Sample a = ours.median();
        const Sample b = theirs.median();
        // The ratio here is our time over OpenSSH's, so below 1 means ours is faster, the reverse
        // of the ratio column in the table. With 40 ms against 80 ms it prints 0.50.
        fmt::print(
            "  listing {} entries: ours {:.1f} ms, {:.1f} ms CPU (+{:.1f} sshd); OpenSSH ls -1 {:.1f} ms, {:.1f} ms "
            "CPU (+{:.1f} sshd); time ratio {:.2f}\n",
            options_.entries, a.wall * 1e3, a.cpu * 1e3, a.server_cpu * 1e3, b.wall * 1e3, b.cpu * 1e3,
            b.server_cpu * 1e3, b.wall > 0 ? a.wall / b.wall : 0);
        std::fflush(stdout);
    }

    // The large file from one session to another on the same server: ours streams it between the two
    // sessions' SFTP channels ("sftp_transfer_remote_to_remote"), OpenSSH's scp -3 through itself.
    // scp's two connections are taken out as sftp's one is (a copy of one small file, the cheapest
    // of three).
    Result<void> between_sessions() {
        // Opened on the same port as session_, so in the relay pass both ends of the copy are
        // delayed.
        auto second = ours_.connect(port_, server_.user(), key_);
        if (!second) return fail(fmt::format("our client could not connect a second session: {}", second.error()));
        const auto target = tree_.root() / "out" / "big-copy.bin";
        const auto reset = [&] { return empty_out(); };
        const auto check = [&] { return same_file(big_, target); };
        // The second session's SFTP channel opens before anything is timed.
        (void)ours_.run_all("sftp_transfer_remote_to_remote",
                            {between_body(*second, tree_.root() / "small" / small_.front(), tree_.root() / "out" / "warm")},
                            1);
        const Run work = [&] {
            return ours_.run_all("sftp_transfer_remote_to_remote", {between_body(*second, big_, target)}, 1);
        };
        const Figure ours = measure(reset, work, check, false);

        // Measured here and not in measure_connect_cost(), because scp -3 pays for two
        // connections. The small file is written to out, which the previous measure() left empty
        // but in place.
        Sample setup;
        for (int i = 0; i < 3; ++i) {
            const double before = sshd_cpu_.seconds();
            const std::size_t processes = sshd_cpu_.processes();
            auto measured = openssh_.copy_between(port_, (tree_.root() / "small" / small_.front()).string(),
                                                  (tree_.root() / "out" / "warm").string());
            if (!measured) return fail(fmt::format("OpenSSH scp -3 failed: {}", measured.error()));
            sshd_cpu_.settle(processes);
            const Sample sample{measured->wall_seconds, measured->cpu_seconds, sshd_cpu_.seconds() - before};
            // The first run seeds every field; after that each one keeps its own lowest value.
            if (i == 0 || sample.wall < setup.wall) setup.wall = sample.wall;
            if (i == 0 || sample.cpu < setup.cpu) setup.cpu = sample.cpu;
            if (i == 0 || sample.server_cpu < setup.server_cpu) setup.server_cpu = sample.server_cpu;
        }
        const Sample sftp_setup = connect_cost_;
        // measure() subtracts whatever connect_cost_ holds, so scp's set-up takes its place for
        // this one figure. It has to be put back right after, or the listing and folder rows would
        // be corrected by the cost of two connections instead of one. Nothing returns between the
        // swap and the restore.
        connect_cost_ = setup;
        const Run theirs_work = [&] { return openssh_.copy_between(port_, big_.string(), target.string()); };
        const Figure theirs = measure(reset, theirs_work, check, true);
        connect_cost_ = sftp_setup;
        row(fmt::format("{} session to session", human_size(options_.big_bytes)), options_.big_bytes, ours, theirs);
        fmt::print("      (OpenSSH: scp -3, its two connections' set-up of {:.3f} s taken out)\n", setup.wall);
        (void)ours_.disconnect(*second);
        return {};
    }

    // The session in session_ is the source and dest_session the target. The size is read from the
    // disk because the same function describes both the small warm-up file and the large one. The
    // ids come from the counter that transfer_body() uses.
    Json between_body(const std::string& dest_session, const std::filesystem::path& from,
                      const std::filesystem::path& to) {
        std::error_code ignored;
        Json body = Json::object();
        body["srcSessionId"] = session_;
        body["destSessionId"] = dest_session;
        body["transferId"] = fmt::format("bench-{}", ++transfer_counter_);
        body["srcPath"] = from.string();
        body["destPath"] = to.string();
        body["fileSize"] = static_cast<std::uint64_t>(std::filesystem::file_size(from, ignored));
        body["conflictAction"] = "overwrite";
        return body;
    }

    // What one file costs when files go one by one: wall and CPU time per file of both clients.
    static void per_file(const Figure& ours, const Figure& theirs, std::size_t files) {
        // The count is a divisor below, so zero prints nothing, as does a figure that failed; its
        // error is already in the row above.
        if (!ours.ok() || !theirs.ok() || files == 0) return;
        const double n = static_cast<double>(files);
        const Sample a = ours.median();
        const Sample b = theirs.median();
        // 2000 files in 1.5 s print as 0.750 ms per file. The two ratios run in opposite
        // directions: files/s is OpenSSH's time over ours, so above 1 is faster, while CPU is ours
        // over OpenSSH's, so below 1 is cheaper.
        fmt::print(
            "      per file: ours {:.3f} ms, {:.3f} ms CPU (+{:.3f} sshd); OpenSSH {:.3f} ms, {:.3f} ms CPU "
            "(+{:.3f} sshd); files/s ratio {:.2f}, CPU ratio {:.2f}\n",
            a.wall * 1e3 / n, a.cpu * 1e3 / n, a.server_cpu * 1e3 / n, b.wall * 1e3 / n, b.cpu * 1e3 / n,
            b.server_cpu * 1e3 / n, a.wall > 0 ? b.wall / a.wall : 0, b.cpu > 0 ? a.cpu / b.cpu : 0);
        std::fflush(stdout);
    }

    // Ours' wall time as a share of OpenSSH's (the goals are written that way).
    static void wall_share(const Figure& ours, const Figure& theirs) {
        // A wall time of zero is possible once the set-up has been subtracted, and it is the
        // divisor here. Otherwise 2 s against 4 s prints 0.50x.
        if (!ours.ok() || !theirs.ok() || theirs.median().wall <= 0) return;
        fmt::print("      wall time: {:.2f}x sftp -r's\n", ours.median().wall / theirs.median().wall);
        std::fflush(stdout);
    }

    // The column widths match those in row() and have to change with them. Of the last two
    // columns, both headed "sshd CPU", the first is the server's work for our client and the
    // second its work for OpenSSH.
    static void print_heading() {
        fmt::print("  {:<38} {:>9} {:>9} {:>6}  {:>9} {:>9}  {:>9} {:>9}\n", "work", "ours", "OpenSSH",
                   "ratio", "ours CPU", "sftp CPU", "sshd CPU", "sshd CPU");
        fmt::print("  {:<38} {:>9} {:>9} {:>6}  {:>9} {:>9}  {:>9} {:>9}\n", "", "MB/s", "MB/s", "", "s/GiB",
                   "s/GiB", "ours", "OpenSSH");
    }

    // `reused`: the OpenSSH figure is the one of the row above (its sftp has no parallel mode).
    static void row(const std::string& label, std::uint64_t bytes, const Figure& ours, const Figure& theirs,
                    bool reused = false) {
        // Decimal megabytes: 1073741824 bytes in 2 s give about 537 MB/s. A wall time of zero
        // gives rate 0, and the ratio column then shows a dash in place of a division by zero.
        const auto rate = [&](const Sample& s) {
            return s.wall > 0 ? static_cast<double>(bytes) / 1e6 / s.wall : 0;
        };
        // Scales CPU time to one GiB so that rows of different size compare: 0.1 s for the 8192000
        // bytes of the small set is about 13.1 s/GiB.
        const auto per_gib = [&](double seconds) { return seconds * kGiB / static_cast<double>(bytes); };
        std::string line = fmt::format("  {:<38}", label);
        line += fmt::format(" {:>9}", ours.ok() ? rate_text(rate(ours.median())) : "-");
        line += fmt::format(" {:>9}", theirs.ok() ? rate_text(rate(theirs.median())) : "-");
        if (ours.ok() && theirs.ok() && rate(theirs.median()) > 0) {
            line += fmt::format(" {:>6.2f}", rate(ours.median()) / rate(theirs.median()));
        } else {
            line += fmt::format(" {:>6}", "-");
        }
        line +=
            ours.ok() ? fmt::format("  {:>9.2f}", per_gib(ours.median().cpu)) : fmt::format("  {:>9}", "-");
        line +=
            theirs.ok() ? fmt::format(" {:>9.2f}", per_gib(theirs.median().cpu)) : fmt::format(" {:>9}", "-");
        line += ours.ok() ? fmt::format("  {:>9.2f}", per_gib(ours.median().server_cpu))
                          : fmt::format("  {:>9}", "-");
        line += theirs.ok() ? fmt::format(" {:>9.2f}", per_gib(theirs.median().server_cpu))
                            : fmt::format(" {:>9}", "-");
        if (reused) line += "  (OpenSSH: row above)";
        fmt::print("{}\n", line);
        if (!ours.error.empty()) fmt::print("      ours not measured: {}\n", ours.error);
        // A reused figure would repeat an error already printed for the row above.
        if (!theirs.error.empty() && !reused) fmt::print("      OpenSSH not measured: {}\n", theirs.error);
        // Output that goes to a file or a pipe is buffered in blocks, so without the flush
        // finished rows would stay hidden during a long run.
        std::fflush(stdout);
    }

    // The references point at objects that run() owns, which must outlive the Bench.
    const Options& options_;
    testing::SshdServer& server_;
    OurClient& ours_;
    const OpensshSftp& openssh_;
    BenchTree& tree_;
    ServerCpu sshd_cpu_;
    std::filesystem::path key_;
    std::filesystem::path big_;
    std::vector<std::string> small_;
    std::vector<std::string> medium_;
    std::string session_;
    std::uint16_t port_ = 0;
    // The set-up that measure() takes off each OpenSSH run; set per pass and exchanged for a
    // moment by between_sessions().
    Sample connect_cost_;
    std::uint64_t transfer_counter_ = 0;
};

// Returns 2 when the private sshd cannot be started on this machine, 1 when a later step fails and
// 0 when all passes are done. The steps depend on their order: server, relay, our client, the
// agreed cipher, the tree, then the passes.
int run(const Options& options) {
    if (const auto reason = testing::sshd_unavailable_reason()) {
        fmt::print(stderr, "velmoxia_bench: cannot start the private sshd: {}\n", *reason);
        return 2;
    }
    // Before the server starts: its orphans must come to this process (see ServerCpu).
    become_subreaper();
    auto started = testing::SshdServer::start();
    if (!went_well(kProgram, started)) return 1;
    auto& server = **started;
    const testing::TempDir keys;
    auto key = testing::make_ssh_keygen_key(keys.path(), "bench", "ed25519");
    if (!went_well(kProgram, key)) return 1;
    server.authorize(key->public_line);
    if (!went_well(kProgram, configure_server(server, options.cipher, options.mac))) return 1;
    // Forked before the first thread of this process starts (the client's worker pool).
    std::optional<RelayProcess> relay;
    if (options.rtt.count() > 0) {
        // The relay gets the delay for one direction, half the round trip. Converting to
        // microseconds first keeps odd values exact: 5 ms becomes 2500 us each way and not 2 ms.
        relay.emplace(server.port(), std::chrono::duration_cast<std::chrono::microseconds>(options.rtt) / 2);
        // Port 0 is the sign that the relay has no port to connect to.
        if (relay->port() == 0) {
            fmt::print(stderr, "velmoxia_bench: the delay relay did not start\n");
            return 1;
        }
    }

    // Declared before the client, so it is destroyed after it and the folder outlasts its user.
    const testing::TempDir data_home;
    ::setenv("XDG_DATA_HOME", data_home.path().c_str(), 1);
    OurClient ours(data_home.path());
    // The relay passes on the same server under a port of its own, so the one fingerprint is
    // recorded for both ports. It is read afresh on each call, and the function is called again
    // after the server has been configured a second time.
    const auto trust_server = [&] {
        const auto fingerprint = server.host_key_fingerprint();
        (void)ours.trust(server.port(), "ed25519", fingerprint);
        if (relay) (void)ours.trust(relay->port(), "ed25519", fingerprint);
    };
    trust_server();

    // The cipher (and MAC) our client agrees on, then offered alone by the server so that OpenSSH's
    // sftp, told the same with -o Ciphers, cannot pick another.
    auto id = ours.connect(server.port(), server.user(), key->path);
    if (!id) {
        fmt::print(stderr, "velmoxia_bench: our client could not connect: {}\n{}\n", id.error(),
                   server.log());
        return 1;
    }
    (void)ours.disconnect(*id);
    auto agreed = last_negotiated(server);
    if (!went_well(kProgram, agreed)) return 1;
    // An AEAD cipher reports "<implicit>" as its MAC, which is no name a server could be
    // configured with, so it becomes empty here. OpensshSftp gets the reported text as it is and
    // leaves the option out by itself.
    const std::string mac = agreed->mac == "<implicit>" ? std::string() : agreed->mac;
    if (!went_well(kProgram, configure_server(server, agreed->cipher, mac))) return 1;
    trust_server();

    auto tree = BenchTree::make(server.user());
    if (!went_well(kProgram, tree)) return 1;
    // The tree's root is also where the sftp batch file is written, beside out, so emptying out
    // does not remove it.
    const OpensshSftp openssh((*tree)->root(), key->path, server.user(), agreed->cipher, agreed->mac);

    fmt::print("velmoxia_bench: {} (client and server) on 127.0.0.1, {} cores\n", OpensshSftp::version(),
               std::thread::hardware_concurrency());
    fmt::print("cipher {} (MAC {}) for both clients; ours through the command dispatcher, OpenSSH sftp -b\n",
               agreed->cipher, agreed->mac);
    fmt::print(
        "median of {} run(s) per figure; CPU: ours = this process, sftp = sftp + its ssh; sshd CPU is the\n"
        "server's work for each client (it runs on the same cores, so it competes with both)\n",
        options.repeat);

    // The relay is a child of this process too but no part of sshd, so its pid is handed on to the
    // server's CPU accounting.
    std::vector<pid_t> other_children;
    if (relay) other_children.push_back(relay->pid());
    Bench bench(options, server, ours, openssh, **tree, key->path, std::move(other_children));
    if (!went_well(kProgram, bench.prepare())) return 1;
    if (!went_well(kProgram, bench.pass("loopback, no added delay", server.port()))) return 1;
    if (relay) {
        // Divided by 2.0 so that an odd round trip shows its half: 5 ms prints 2.5 ms each way.
        const std::string title = fmt::format("through the relay: {} ms added round trip ({} ms each way)",
                                              options.rtt.count(), options.rtt.count() / 2.0);
        if (!went_well(kProgram, bench.pass(title, relay->port()))) return 1;
    }
    return 0;
}

}  // namespace
}  // namespace velmoxia::bench

int main(int argc, char** argv) {
    return velmoxia::bench::bench_main(argc, argv, velmoxia::bench::kUsage, velmoxia::bench::parse,
                                       velmoxia::bench::run);
}
