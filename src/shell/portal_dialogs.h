// The desktop's file dialogs for the core (`FileDialogs`): the XDG desktop portal's FileChooser on
// the session bus first, GTK's own file chooser when no portal answers.
//
// Portal: the Response signal of the request object is subscribed to before OpenFile or SaveFile
// is called (the handle is predictable from our unique bus name and a fresh token), so an answer
// cannot slip past; response 0 with a file URI is the chosen path, anything else a cancel. When the
// bus, the portal service or its FileChooser is missing, or the call fails or is not answered within
// kPortalCallTimeout, the same request is shown in a GtkFileChooserDialog instead: the user always
// gets a dialog, and nothing always means "cancelled".
//
// Neither dialog is attached to the application window. Any thread may call `show`; the work runs
// on the main context and the answer is given there.
#pragma once

#include <chrono>

#include "base/file_dialogs.h"

namespace velmoxia::shell {

// How long the portal may take to accept a request (its start-up by bus activation included).
inline constexpr std::chrono::seconds kPortalCallTimeout{25};

class PortalDialogs final : public FileDialogs {
  public:
    // `use_portal` false goes straight to GTK's chooser.
    explicit PortalDialogs(bool use_portal = true) : use_portal_(use_portal) {}
    void show(FileDialogRequest request, Answer answer) override;

  private:
    bool use_portal_;
};

}  // namespace velmoxia::shell
