/*
 * Pins which shell operations the page may call, from which window and from which origin. Most
 * checks ask is_granted with a full request name against the table of page_permissions. The others
 * cover the table itself, the refusal text and the splitting of a request into service and
 * operation.
 */
#include "shell/permissions.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>

namespace velmoxia::shell {
namespace {

// Holds the window and the origin at their permitted values, so a refusal seen through this helper
// is due to the name alone.
bool granted(std::string_view name) { return is_granted(page_permissions(), name, "main", true); }

TEST(PagePermissions, grantsOneHundredDistinctOperationsToTheWindowMain) {
    const auto& table = page_permissions();
    EXPECT_EQ(table.window_label, "main");
    std::set<std::pair<std::string_view, std::string_view>> seen;
    for (const auto& grant : table.grants) {
        // Service and operation form the key together, so the same operation name under two
        // services is no duplicate.
        EXPECT_TRUE(seen.emplace(grant.service, grant.operation).second)
            << grant.service << "|" << grant.operation;
    }
    // An exact count: adding or removing a grant has to be matched by a change here.
    EXPECT_EQ(seen.size(), 100u);
}

TEST(PagePermissions, grantsWhatThePageUses) {
    for (const char* name :
         {"plugin:window|is_maximized", "plugin:window|minimize", "plugin:window|toggle_maximize",
          "plugin:window|close", "plugin:window|start_dragging", "plugin:window|start_resize_dragging",
          "plugin:event|listen", "plugin:event|unlisten", "plugin:window|maximize",
          "plugin:window|unmaximize", "plugin:app|exit"}) {
        EXPECT_TRUE(granted(name)) << name;
    }
}

TEST(PagePermissions, refusesChangesOfTheWindowAndEverythingUnlisted) {
    // Besides unlisted operations, the list ends with malformed names: an empty operation, an
    // empty service, no separator, no "plugin:" prefix and wrong letter case.
    for (const char* name :
         {"plugin:window|set_title", "plugin:window|set_size", "plugin:window|set_position",
          "plugin:window|set_decorations", "plugin:window|set_always_on_top", "plugin:window|hide",
          "plugin:window|create", "plugin:window|unminimize", "plugin:window|center",
          "plugin:webview|create_webview_window", "plugin:webview|set_webview_zoom",
          "plugin:app|default_window_icon", "plugin:log|log", "plugin:shell|open", "plugin:window|",
          "plugin:|minimize", "plugin:window", "window|minimize", "plugin:window|MINIMIZE"}) {
        EXPECT_FALSE(granted(name)) << name;
    }
}

TEST(PagePermissions, grantsNothingToAnotherWindowOrAForeignOrigin) {
    EXPECT_FALSE(is_granted(page_permissions(), "plugin:window|minimize", "settings", true));
    // Window labels are compared with letter case.
    EXPECT_FALSE(is_granted(page_permissions(), "plugin:window|minimize", "Main", true));
    // The same name and window are granted above; the origin flag alone turns the answer to a
    // refusal.
    EXPECT_FALSE(is_granted(page_permissions(), "plugin:window|minimize", "main", false));
}

TEST(PagePermissions, theRefusalNamesTheOperation) {
    EXPECT_EQ(refusal_message("plugin:window|set_title"),
              "plugin:window|set_title not allowed: the page has no permission for this operation");
}

TEST(ShellRequest, splitsServiceAndOperation) {
    auto request = parse_shell_request("plugin:window|start_resize_dragging");
    ASSERT_TRUE(request.has_value());
    EXPECT_EQ(request->service, "window");
    EXPECT_EQ(request->operation, "start_resize_dragging");
    // Without the prefix, or without the "|" after the service, there is no request at all, not
    // one with empty parts.
    EXPECT_FALSE(parse_shell_request("exit_app").has_value());
    EXPECT_FALSE(parse_shell_request("plugin:window").has_value());
}

}  // namespace
}  // namespace velmoxia::shell
