/*
 * Feeds the messages of GLib-based libraries into the program's own log. Once the writer is
 * installed, GLib calls it with each message as an array of named fields, from which it takes the
 * domain and the text.
 */
#include "shell/library_log.h"

#include <glib.h>

#include <cstring>
#include <string_view>

#include "base/log.h"

namespace velmoxia::shell {

namespace {

log::Level level_of(GLogLevelFlags flags) {
    // Tested from the most severe level down, since the flags are a bit mask; whatever matches
    // none of the tests counts as debug output.
    if (flags & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL)) return log::Level::Error;
    if (flags & G_LOG_LEVEL_WARNING) return log::Level::Warn;
    if (flags & (G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO)) return log::Level::Info;
    return log::Level::Debug;
}

std::string_view field_text(const GLogField& field) {
    if (!field.value) return {};
    const auto* text = static_cast<const char*>(field.value);
    // A negative length marks NUL-terminated text; otherwise the length is exact and no terminator
    // may be assumed.
    return field.length < 0 ? std::string_view(text)
                            : std::string_view(text, static_cast<std::size_t>(field.length));
}

GLogWriterOutput write_to_log(GLogLevelFlags flags, const GLogField* fields, gsize count, gpointer) {
    std::string_view domain = "glib";
    std::string_view message;
    for (gsize i = 0; i < count; ++i) {
        if (std::strcmp(fields[i].key, "GLIB_DOMAIN") == 0) {
            if (auto text = field_text(fields[i]); !text.empty()) domain = text;
        } else if (std::strcmp(fields[i].key, "MESSAGE") == 0) {
            message = field_text(fields[i]);
        }
    }
    log::record(level_of(flags), domain, message);
    return G_LOG_WRITER_HANDLED;
}

}  // namespace

// GLib allows the writer to be set only once per process, so this must not be called twice.
void route_library_logs() { g_log_set_writer_func(write_to_log, nullptr, nullptr); }

}  // namespace velmoxia::shell
