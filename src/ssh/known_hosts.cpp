#include "ssh/known_hosts.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <optional>
#include <set>

#include "base/log.h"
#include "util/clock.h"
#include "util/fs.h"
#include "util/json.h"
#include "util/text.h"

namespace velmoxia::ssh {
namespace {

constexpr std::string_view kLogTarget = "app_lib::ssh::known_hosts";

std::mutex& file_lock() {
    static std::mutex lock;
    return lock;
}

enum class Role { Top, HostsMap, HostList, Entry, Other };

struct Frame {
    Role role;
    std::string last_key;
    std::set<std::string, std::less<>> guarded_keys_seen;
};

// Parses the file, noting whether a member that must be unique appears twice in one object.
std::optional<Json> parse_store(std::string_view text) {
    std::vector<Frame> stack;
    bool duplicate = false;
    const auto callback = [&](int /*depth*/, Json::parse_event_t event, Json& parsed) {
        switch (event) {
            case Json::parse_event_t::object_start:
            case Json::parse_event_t::array_start: {
                const bool object = event == Json::parse_event_t::object_start;
                Role role = Role::Other;
                if (stack.empty()) {
                    role = object ? Role::Top : Role::Other;
                } else if (const Frame& parent = stack.back();
                           parent.role == Role::Top && parent.last_key == "hosts") {
                    role = object ? Role::HostsMap : Role::Other;
                } else if (parent.role == Role::HostsMap) {
                    role = object ? Role::Other : Role::HostList;
                } else if (parent.role == Role::HostList) {
                    role = object ? Role::Entry : Role::Other;
                }
                stack.push_back(Frame{role, {}, {}});
                break;
            }
            case Json::parse_event_t::object_end:
            case Json::parse_event_t::array_end:
                if (!stack.empty()) stack.pop_back();
                break;
            case Json::parse_event_t::key: {
                if (stack.empty()) break;
                Frame& frame = stack.back();
                frame.last_key = parsed.is_string() ? parsed.get<std::string>() : std::string();
                const bool guarded = (frame.role == Role::Top && frame.last_key == "hosts") ||
                                     (frame.role == Role::Entry &&
                                      (frame.last_key == "algorithm" || frame.last_key == "fingerprint"));
                if (guarded && !frame.guarded_keys_seen.insert(frame.last_key).second) duplicate = true;
                break;
            }
            case Json::parse_event_t::value:
                break;
        }
        return true;
    };
    try {
        Json value = Json::parse(text.begin(), text.end(), callback, /*allow_exceptions=*/false);
        if (value.is_discarded() || duplicate) return std::nullopt;
        return value;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<KnownHosts> from_json(const Json& value) {
    if (!value.is_object()) return std::nullopt;
    const auto hosts = value.find("hosts");
    if (hosts == value.end() || !hosts->is_object()) return std::nullopt;
    KnownHosts store;
    for (const auto& [host_id, entries] : hosts->items()) {
        if (!entries.is_array()) return std::nullopt;
        std::vector<HostKeyEntry> list;
        for (const auto& entry : entries) {
            if (!entry.is_object()) return std::nullopt;
            const auto algorithm = entry.find("algorithm");
            const auto fingerprint = entry.find("fingerprint");
            if (algorithm == entry.end() || fingerprint == entry.end() || !algorithm->is_string() ||
                !fingerprint->is_string()) {
                return std::nullopt;
            }
            list.push_back({algorithm->get<std::string>(), fingerprint->get<std::string>()});
        }
        store.hosts[host_id] = std::move(list);  // a repeated host id keeps its last list
    }
    return store;
}

enum class FileState { Missing, Read, Unreadable };

struct Loaded {
    KnownHosts store;
    FileState state = FileState::Missing;
};

Loaded load(const std::filesystem::path& path) {
    auto content = read_file_if_exists(path);
    if (content && !*content) return {};
    if (!content) return {KnownHosts{}, FileState::Unreadable};
    if (!decode_utf8_strict(**content)) return {KnownHosts{}, FileState::Unreadable};
    const auto json = parse_store(**content);
    if (!json) return {KnownHosts{}, FileState::Unreadable};
    auto store = from_json(*json);
    if (!store) return {KnownHosts{}, FileState::Unreadable};
    return {std::move(*store), FileState::Read};
}

int write_file(const std::filesystem::path& path, std::string_view content) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return errno;
    int error = 0;
    while (!content.empty() && error == 0) {
        const ssize_t written = ::write(fd, content.data(), content.size());
        if (written < 0) {
            if (errno != EINTR) error = errno;
            continue;
        }
        content.remove_prefix(static_cast<std::size_t>(written));
    }
    if (error == 0 && ::fsync(fd) != 0) error = errno;
    if (::close(fd) != 0 && error == 0) error = errno;
    return error;
}

}  // namespace

KnownHosts KnownHosts::load_from(const std::filesystem::path& path) { return load(path).store; }

void KnownHosts::trust(const std::string& host_id, const std::string& algorithm,
                       const std::string& fingerprint) {
    auto& list = hosts[host_id];
    std::erase_if(list, [&](const HostKeyEntry& entry) { return entry.algorithm == algorithm; });
    list.push_back({algorithm, fingerprint});
}

std::string KnownHosts::to_text() const {
    Json map = Json::object();
    for (const auto& [host_id, entries] : hosts) {
        Json list = Json::array();
        for (const auto& entry : entries) {
            Json item = Json::object();
            item["algorithm"] = entry.algorithm;
            item["fingerprint"] = entry.fingerprint;
            list.push_back(std::move(item));
        }
        map[host_id] = std::move(list);
    }
    Json top = Json::object();
    top["hosts"] = std::move(map);
    return to_pretty_json_text(top);
}

Result<void> KnownHosts::save_to(const std::filesystem::path& path) const {
    std::filesystem::path temporary = path;
    temporary.replace_extension("json.tmp");
    if (const int error = write_file(temporary, to_text()); error != 0) {
        return fail(fmt::format("Failed to write known hosts: {}", os_error_text(error)));
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        return fail(fmt::format("Failed to persist known hosts: {}", os_error_text(errno)));
    }
    return {};
}

namespace known_hosts {

std::string host_id(std::string_view host, std::uint16_t port) {
    return fmt::format("{}:{}", unicode_lower(unicode_trim(host)), port);
}

Result<std::filesystem::path> store_path(const AppHandle& app) {
    if (app.data_dir.empty()) {
        return fail("Failed to get app data directory: the user's data directory is not known");
    }
    struct stat info {};
    if (::stat(app.data_dir.c_str(), &info) != 0) {
        std::error_code error;
        std::filesystem::create_directories(app.data_dir, error);
        if (error)
            return fail(fmt::format("Failed to create app data directory: {}", os_error_text(error.value())));
    }
    return app.data_dir / "known_hosts.json";
}

Result<HostKeyStatus> check(const AppHandle& app, const std::string& host_id, const std::string& algorithm,
                            const std::string& fingerprint) {
    auto path = store_path(app);
    if (!path) return std::move(path).take_error();
    std::lock_guard guard(file_lock());
    const KnownHosts store = KnownHosts::load_from(*path);
    const auto host = store.hosts.find(host_id);
    if (host == store.hosts.end()) return HostKeyStatus{};
    for (const auto& entry : host->second) {
        if (entry.algorithm != algorithm) continue;
        if (entry.fingerprint == fingerprint) return HostKeyStatus{HostKeyStatus::Kind::Trusted, {}};
        return HostKeyStatus{HostKeyStatus::Kind::Changed, entry.fingerprint};
    }
    return HostKeyStatus{};
}

Result<void> trust(const AppHandle& app, const std::string& host_id, const std::string& algorithm,
                   const std::string& fingerprint) {
    auto path = store_path(app);
    if (!path) return std::move(path).take_error();
    std::lock_guard guard(file_lock());
    Loaded loaded = load(*path);
    if (loaded.state == FileState::Unreadable) {
        // Rewriting would drop every entry the file still holds for a human to recover.
        const auto aside =
            std::filesystem::path(path->string() + fmt::format(".unreadable-{}", unix_seconds_now()));
        if (::rename(path->c_str(), aside.c_str()) != 0) {
            return fail(
                fmt::format("Failed to set aside unreadable known hosts file: {}", os_error_text(errno)));
        }
        log::warn(kLogTarget, "Set aside unreadable known hosts file as '{}'", bounded(aside.string()));
    }
    loaded.store.trust(host_id, algorithm, fingerprint);
    return loaded.store.save_to(*path);
}

}  // namespace known_hosts

}  // namespace velmoxia::ssh
