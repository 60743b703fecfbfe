/*
 * Turns the command line into Options in one pass, then checks the result against the chosen
 * command. Options may come before or after the command, so the command-specific ones are
 * collected in commandOptions and checked with accepts() once the command is known.
 * positionalRange() then checks the argument count, and send must have --to. The first error stops
 * parsing and is returned in Parsed.error along with the options read so far. defaultDataFolder
 * gives the folder used without --data, and it fills the %1 in helpText.
 */
#include "cli/cli_options.h"

#include "platform/folders.h"

#include <QDir>
#include <QSet>

namespace Cli {

namespace {

// The first positional argument must be one of these; anything else ends parsing at once with
// "Unknown command".
const QSet<QString> kCommands{"pair", "status", "networks", "switch", "devices", "users",
                              "send", "receive", "serve", "leave"};

// How many positional arguments each command takes: [least, most] (-1: any number).
std::pair<int, int> positionalRange(const QString& command)
{
    // Example: "send a.txt b.txt" gives 2 arguments, within {1, -1}. Commands not listed here take
    // none.
    if (command == "switch")
        return {1, 1};
    if (command == "send")
        return {1, -1};
    return {0, 0};
}

// Which options each command accepts besides the common ones.
bool accepts(const QString& command, const QString& option)
{
    // Only options recorded in commandOptions come here; --data, --json and --help are taken by
    // every command.
    if (option == "--name")
        return command == "pair";
    if (option == "--to")
        return command == "send";
    if (option == "--dir" || option == "--accept-from-own-devices" || option == "--yes")
        return command == "receive" || command == "serve";
    return false;
}

} // namespace

Parsed parseArguments(const QStringList& arguments)
{
    Parsed parsed;
    Options& o = parsed.options;
    QStringList commandOptions; // seen before the command was known
    bool optionsEnded = false;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        QString argument = arguments[i];
        // After "--" every word is positional, even one starting with "-", and a second "--"
        // becomes an argument.
        if (!optionsEnded && argument == "--") {
            optionsEnded = true;
            continue;
        }
        // A lone "-" counts as a positional word, not an option.
        if (optionsEnded || !argument.startsWith("-") || argument == "-") {
            if (o.command.isEmpty()) {
                if (!kCommands.contains(argument)) {
                    parsed.error = QString("Unknown command \"%1\".").arg(argument);
                    return parsed;
                }
                o.command = argument;
            } else {
                o.arguments.append(argument);
            }
            continue;
        }
        // "--name=value" and "--name value" alike.
        std::optional<QString> inlineValue;
        // Only long options split at "=": "--to=laptop" becomes "--to" with the value "laptop",
        // while "-y=1" stays whole and is then unknown.
        if (const qsizetype eq = argument.indexOf('='); argument.startsWith("--") && eq > 0) {
            inlineValue = argument.mid(eq + 1);
            argument = argument.left(eq);
        }
        // Without an inline value, the next argument is taken as the value whatever it looks like,
        // so "--name --json" names the user "--json".
        const auto value = [&]() -> std::optional<QString> {
            if (inlineValue)
                return inlineValue;
            if (i + 1 < arguments.size())
                return arguments[++i];
            return std::nullopt;
        };
        // A flag given a value only records the error here; the ok() check after the branches
        // returns it.
        const auto flag = [&](bool& target) {
            if (inlineValue) {
                parsed.error = QString("%1 takes no value.").arg(argument);
                return;
            }
            target = true;
        };
        if (argument == "--help" || argument == "-h") {
            flag(o.help);
        } else if (argument == "--json") {
            flag(o.json);
        } else if (argument == "--data" || argument == "--name" || argument == "--to" || argument == "--dir") {
            const std::optional<QString> v = value();
            // An empty value, as in "--dir=", is refused like a missing one.
            if (!v || v->isEmpty()) {
                parsed.error = QString("%1 needs a value.").arg(argument);
                return parsed;
            }
            if (argument == "--data")
                o.dataFolder = *v;
            else if (argument == "--name")
                o.name = *v;
            else if (argument == "--to")
                o.to = *v;
            else
                o.dir = *v;
            // --data applies to every command, so it is never checked against the command.
            if (argument != "--data")
                commandOptions.append(argument);
        } else if (argument == "--accept-from-own-devices") {
            flag(o.acceptFromOwnDevices);
            commandOptions.append(argument);
        } else if (argument == "--yes" || argument == "-y") {
            flag(o.yes);
            // "-y" is recorded as "--yes", so accepts() and the error text see a single spelling.
            commandOptions.append("--yes");
        } else {
            parsed.error = QString("Unknown option \"%1\".").arg(argument);
            return parsed;
        }
        if (!parsed.ok())
            return parsed;
    }
    // With --help nothing else is checked, not even a missing command.
    if (o.help)
        return parsed;
    if (o.command.isEmpty()) {
        parsed.error = QStringLiteral("No command given.");
        return parsed;
    }
    for (const QString& option : commandOptions)
        if (!accepts(o.command, option)) {
            parsed.error = QString("\"%1\" does not take %2.").arg(o.command, option);
            return parsed;
        }
    const auto [least, most] = positionalRange(o.command);
    // Example: "switch a b" has most 1 and 2 arguments, so the error names "b", the first extra
    // one (value(most)). "send" without a file gives "needs more arguments".
    if (o.arguments.size() < least || (most >= 0 && o.arguments.size() > most)) {
        parsed.error = o.arguments.size() < least ? QString("\"%1\" needs more arguments.").arg(o.command)
                                                  : QString("\"%1\" takes no argument \"%2\".").arg(o.command, o.arguments.value(most));
        return parsed;
    }
    // send must have a target, since send() reads *options.to without checking it.
    if (o.command == "send" && !o.to) {
        parsed.error = QStringLiteral("\"send\" needs --to DEVICE|USER|GROUP.");
        return parsed;
    }
    return parsed;
}

QString defaultDataFolder()
{
    return QDir(Platform::userDataFolder()).filePath(QStringLiteral("tandrel-cli"));
}

QString helpText()
{
    return QStringLiteral(R"(Usage: tandrel-cli [--data DIR] [--json] COMMAND [ARGUMENTS]

The Tandrel network on a machine without a display. It keeps its own data folder
(default: %1), apart from the desktop program's.

Commands:
  pair [--name NAME]         Shows a pairing code and its QR code, waits until a device of a
                             network admits this one, then brings the tunnel up. NAME is the
                             name of this device's user.
  status                     The current network, this device and the tunnel's state.
  networks                   The networks this device belongs to.
  switch NETWORK             Makes NETWORK (its ID or name) the current network.
  devices                    The devices of the current network, with their addresses.
  users                      The users of the current network and their devices.
  send --to TARGET FILE...   Offers up to 5 files to a device, a user or a group (an ID or a
                             name) and shows each receiver's progress until all answered.
  receive [--dir DIR] [--accept-from-own-devices] [--yes]
                             Waits for a file offer and accepts or declines it (asking on a
                             terminal unless told), saves the files into DIR (default: the
                             current folder) without replacing any file, then exits.
  serve [--dir DIR] [--accept-from-own-devices] [--yes]
                             As receive, but keeps running and logs to the data folder.
                             Offers nobody accepts stay pending.
  leave                      Leaves the current network.

Options:
  --data DIR                 The data folder to use.
  --json                     Machine-readable output: one JSON object per line.
  --accept-from-own-devices  Accepts offers from this user's other devices without asking.
  --yes, -y                  Accepts every offer without asking.
  --help, -h                 This text.

Exit codes:
  0  done
  1  the command failed (server or tunnel unreachable, store unavailable...)
  2  wrong command line
  3  this device is in no network (or not in the one named)
  4  a transfer ended with files missing: a receiver declined or a file failed
)")
        .arg(defaultDataFolder());
}

} // namespace Cli
