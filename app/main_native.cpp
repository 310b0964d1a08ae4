// The echo service as a plain program, for systems without the Windows application around it.
#include "app/echo_server.h"
#include "app/options.h"
#include "app/service_start.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    // Unbuffered, so that the messages reach a file that the output is redirected to as they are
    // printed: the program is only ever ended from outside, and a buffer would never be written.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    if (argc <= 1) {
        startServer();
        return 0;  // not reached: the service runs until the process is ended from outside
    }

    const CommandLine commandLine = readCommandLine(argc, argv, false);
    if (commandLine.outcome == CommandLineOutcome::showText) {
        std::fputs(commandLine.text.c_str(), stdout);
        return 0;
    }
    if (commandLine.outcome == CommandLineOutcome::badOptions) {
        std::fputs(commandLine.text.c_str(), stderr);
        return kBadCommandLineStatus;
    }
    EchoSettings settings;
    std::string errorLine;
    if (!prepareService(commandLine.options, true, &settings, &errorLine)) {
        std::fputs(errorLine.c_str(), stderr);
        return kBadCommandLineStatus;
    }
    runEchoServer(settings);
    return 0;  // not reached
}
