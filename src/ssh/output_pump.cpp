#include "ssh/output_pump.h"

#include <fmt/format.h>

#include <type_traits>

namespace velmoxia::ssh {
namespace {

class OutputPump final : public IoDriver {
  public:
    explicit OutputPump(OutputPumpStart start) : start_(std::move(start)) {}

    bool pump(IoLoop& /*loop*/) override {
        while (auto command = start_.commands->try_receive()) {
            if (std::holds_alternative<SessionClose>(*command)) {
                start_.closed->exchange(true);
                ssh_channel_close(start_.channel.get());
                start_.commands->close();
                return false;
            }
        }
        return true;
    }

    void shutdown(IoLoop& /*loop*/) override {
        start_.closed->exchange(true);
        start_.commands->close();
        static_cast<void>(
            start_.app->events.emit(fmt::format("ssh:exit:{}", start_.session_id), Json(nullptr)));
    }

  private:
    OutputPumpStart start_;
};

}  // namespace

std::unique_ptr<IoDriver> make_output_pump(OutputPumpStart start) {
    return std::make_unique<OutputPump>(std::move(start));
}

}  // namespace velmoxia::ssh
