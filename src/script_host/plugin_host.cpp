#include "script_host/plugin_host.hpp"

#include <string>
#include <utility>

#include "script_host/registry.hpp"

namespace pelunox::script_host {

namespace {

class RegistryHost final : public plugins::ScriptHost {
public:
    boost::asio::awaitable<Result<void>> start(plugins::ScriptStart start) override
    {
        StartInputs inputs;
        inputs.name = std::move(start.name);
        inputs.folder = std::move(start.dir);
        inputs.entry = std::move(start.entry);
        inputs.port = start.port;
        inputs.token = std::move(start.token);
        inputs.host_url = std::move(start.host_url);
        inputs.data_dir = std::move(start.data_dir);
        co_return co_await script_host::start(std::move(inputs));
    }

    void stop(std::string_view name) override { script_host::stop(std::string(name)); }

    bool running(std::string_view name) override { return script_host::running(std::string(name)); }

    std::optional<uint16_t> bound_port(std::string_view name) override
    {
        return script_host::bound_port(std::string(name));
    }
};

}  // namespace

std::shared_ptr<plugins::ScriptHost> make_plugin_host() { return std::make_shared<RegistryHost>(); }

}  // namespace pelunox::script_host
