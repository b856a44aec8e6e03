/*
 * Builds a Qt parser from the raw arguments and decides whether the program ends here or goes on
 * to its window. Parse errors are settled first, then help, then version, then stray words; the
 * first that applies fixes the exit code, 2 for a usage error and 0 for help or version. Toolkit
 * options are recognised but not acted on: argv is only read, so QApplication still finds them
 * there.
 */
#include "app/command_line.h"

#include "local/settings.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QStringList>

#include <cstdio>

namespace km::app {

namespace {

constexpr const char* kProgramName = "korvane-manager";

// Options QApplication takes itself: accepted here so that they reach it, and
// left out of the help text.
struct ToolkitOption {
    const char* name;
    bool takesValue;
};
constexpr ToolkitOption kToolkitOptions[] = {
    {"platform", true}, {"platformtheme", true}, {"platformpluginpath", true}, {"display", true},
    {"style", true},    {"stylesheet", true},    {"qwindowgeometry", true},    {"qwindowtitle", true},
    {"reverse", false}, {"widgetcount", false},
};

void print(std::FILE* stream, const QString& text) {
    std::fputs(text.toLocal8Bit().constData(), stream);
    std::fflush(stream);
}

int reportUsageError(const QString& message) {
    // Both placeholders are filled in one arg call, so a '%1' inside the user's own text is
    // printed as it stands.
    print(stderr, QString("%1: %2\nTry '%1 --help'.\n").arg(kProgramName, message));
    return 2;
}

} // namespace

std::optional<int> answerCommandLine(int argc, char** argv) {
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);

    QCommandLineParser parser;
    // Toolkit options are single-dash words ("-platform xcb").
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.setApplicationDescription("Korvane Manager: installs, updates and removes the Korvane plug-ins, "
                                     "blendQ6 and their content from the maker's download service.\n"
                                     "Without options it opens its window.");
    const QCommandLineOption help({"h", "help"}, "Show this help and exit.");
    const QCommandLineOption version({"v", "version"}, "Show the program version and exit.");
    parser.addOption(help);
    parser.addOption(version);
    for (const ToolkitOption& t : kToolkitOptions) {
        // The value name makes the parser take the next word as the value; without it the xcb of
        // "-platform xcb" would count as a stray word and be refused below.
        QCommandLineOption option(QString::fromLatin1(t.name));
        if (t.takesValue)
            option.setValueName("value");
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }

    // parse only reports failure, where process would print and exit by itself.
    if (!parser.parse(arguments))
        return reportUsageError(parser.errorText());
    if (parser.isSet(help)) {
        QString text = parser.helpText();
        // Without an application object the parser cannot know the program's name.
        text.replace("<executable_name>", kProgramName);
        print(stdout, text);
        return 0;
    }
    if (parser.isSet(version)) {
        print(stdout, QString("%1 %2\n").arg(kProgramName, settings::kProgramVersion));
        return 0;
    }
    // "korvane-manager foo" ends here with code 2; of several stray words only the first is named.
    if (!parser.positionalArguments().isEmpty())
        return reportUsageError(
            QString("Unexpected argument '%1'.").arg(parser.positionalArguments().front()));
    return std::nullopt;
}

} // namespace km::app
