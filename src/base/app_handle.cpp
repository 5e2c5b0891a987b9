/*
 * Builds the default data folder's path without creating the folder.
 */
#include "base/app_handle.h"

#include <glib.h>

namespace velmoxia {

std::filesystem::path default_app_data_dir() {
    return std::filesystem::path(g_get_user_data_dir()) / kAppIdentifier;
}

}  // namespace velmoxia
