#include "core/CommandLine.h"

namespace quor::commandline
{

namespace
{
Decision refuse(const std::string& what)
{
    return {Decision::Action::refuse, "quor-manager: " + what + "\nTry 'quor-manager --help'.\n"};
}
} // namespace

Decision decide(const std::vector<std::string>& args)
{
    for (const auto& arg : args)
    {
        if (arg == "--help" || arg == "-h")
            return {Decision::Action::showHelp, {}};
        if (arg == "--version" || arg == "-V")
            return {Decision::Action::showVersion, {}};
        if (arg.size() > 1 && arg[0] == '-')
            return refuse("unknown option '" + arg + "'");
        return refuse("unexpected argument '" + arg + "'");
    }
    return {};
}

std::string helpText()
{
    return "Usage: quor-manager [OPTION]\n"
           "The desktop companion for the Quor synthesizer: system information and firmware\n"
           "updates over MIDI. Without an option it opens its window; a second start brings\n"
           "the open window to the front.\n"
           "\n"
           "  -h, --help     print this help and exit\n"
           "  -V, --version  print the version and exit\n"
           "\n"
           "It needs a graphical display (X11: DISPLAY) and, on Linux, the ALSA sequencer\n"
           "(/dev/snd/seq) for its MIDI ports.\n"
           "Exit status: 0 done, 1 the window could not be opened, 2 a bad command line.\n";
}

std::string versionLine(std::string_view version)
{
    return "quor-manager " + std::string(version) + "\n";
}

} // namespace quor::commandline
