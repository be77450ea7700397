#pragma once
// How the tests that wait for other threads and processes (JACK clients, child programs) allow
// for a build with ThreadSanitizer, which runs every thread several times slower.

#include <chrono>
#include <string>
#include <vector>

namespace testsupport {

#if defined(__SANITIZE_THREAD__)
inline constexpr int kSlowdown = 5;
#else
inline constexpr int kSlowdown = 1;
#endif

// A wait for another thread or process, grown by the slowdown of the build.
template <typename Rep, typename Period>
constexpr std::chrono::duration<Rep, Period> slowed(std::chrono::duration<Rep, Period> wait) {
    return wait * kSlowdown;
}

// The command line of a private JACK server with the dummy driver, as scripts/jack.sh starts
// the shared one. JACK starts each cycle on time whether or not every client has finished the
// last one, and the MIDI a late client wrote or should have read in it is lost (an xrun). Under
// ThreadSanitizer a client is late whenever the machine is busy, so the server runs its cycles
// in step with its clients there (--sync): it waits up to 100 ms for a slow one before it gives
// up on it, and a client that died is still dropped quickly.
inline std::vector<std::string> jackServerCommand(const std::string& jackd,
                                                  const std::string& name) {
    std::vector<std::string> command = {jackd, "--no-realtime"};
#if defined(__SANITIZE_THREAD__)
    command.insert(command.end(), {"--sync", "--timeout", "100"});
#endif
    command.insert(command.end(), {"-n", name, "-d", "dummy", "-r", "48000", "-p", "256"});
    return command;
}

} // namespace testsupport
