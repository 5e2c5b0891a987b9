// Routes the messages of GLib, GTK, WebKit and every other GLib-based library in this process into
// the program's log, with the message's domain as the record's target ("Gtk", "GLib-GObject", ...;
// "glib" when a message has none). Like every record, they are dropped until the facility is
// installed.
#pragma once

namespace velmoxia::shell {

// Call once, before the toolkit is initialised.
void route_library_logs();

}  // namespace velmoxia::shell
