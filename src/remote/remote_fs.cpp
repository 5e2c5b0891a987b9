#include "remote/remote_fs.h"

namespace velmoxia::remote {

RemoteReader::~RemoteReader() = default;
RemoteWriter::~RemoteWriter() = default;
RemoteFs::~RemoteFs() = default;

}  // namespace velmoxia::remote
