#pragma once

// The line channel between the stand-in engine and the test that drives it:
// a loopback TCP connection the engine opens to the address the test gives in
// STAND_IN_ENGINE_CONTROL ("127.0.0.1:<port>"). Each line is one JSON object.
// The engine sends records ("ev") of what the shell did and answers to
// commands; the test sends commands ("cmd"), which the engine runs on the
// thread that owns the web view, through its message loop.

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <string>

namespace stand_in {

using Json = nlohmann::json;

// Opens the channel, says hello and waits for the test's "start" line, whose
// object is returned. Without the variable the engine runs unrecorded with an
// empty start object.
Json open_control_channel();

// Sends one record; any thread. Does nothing when no channel is open.
void record(Json const& line);

// Starts the reader thread; each command line is handed to `dispatch`.
void start_command_reader(std::function<void(Json)> dispatch);

} // namespace stand_in
