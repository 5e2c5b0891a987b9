/*
 * Gives the two session interfaces their out-of-line destructors and turns a session list row into
 * a JSON object.
 */
#include "state/session_handles.h"

namespace velmoxia {

ActiveSession::~ActiveSession() = default;
ActiveFtpSession::~ActiveFtpSession() = default;

Json SessionInfo::to_json() const {
    Json out = Json::object();
    out["session_id"] = session_id;
    out["host"] = host;
    out["port"] = port;
    out["username"] = username;
    out["protocol"] = protocol;
    return out;
}

}  // namespace velmoxia
