#pragma once

namespace engine::server {

// The service's command line: --http, --port, --host, --log-level. Returns the exit code.
int main_entry(int argc, char** argv);

}  // namespace engine::server
