// The console's command-line options, each named once. One row per option feeds the usage text
// and the parser (which options exist and which take a value), so that the two cannot disagree.
//
// XX(id, name, value, help)
//   id     kOpt<id>, what main() switches on
//   name   the option as typed; "--name=VALUE" is the same as "--name VALUE"
//   value  the value's placeholder in the usage text, "" for an option without a value
//   help   the usage text's lines for it ('\n' between them)
#pragma once

// An X-macro list: it yields nothing until a user passes its own macro as XX, which then receives
// the four arguments of each row in order, so a row must keep all four even when one is "".
// Adjacent string literals are joined without a separator, so a help text breaks its line only
// where "\n" is written. Each line but the last ends in a backslash; a // comment between the rows
// would swallow those after it. An empty value marks a bare switch: --json has "", while --server
// has "URL" and so takes an argument. A new row also needs its case where kOpt<id> is handled.
#define CONSOLE_OPTIONS(XX)                                                                              \
    XX(Library, "--library", "PATH", "the library to load")                                             \
    XX(HostDir, "--host-dir", "DIR", "the host folder to lay out and run in")                           \
    XX(Server, "--server", "URL",                                                                       \
       "a trade server's address, server 1 first; repeatable (without it an\n"                          \
       "existing DIR/CFG/Consign.ini is kept)")                                                         \
    XX(Group, "--group", "N",                                                                           \
       "put every --server in group N (without it each is in a group of its own, so\n"                  \
       "that one server can be tried alone)")                                                          \
    XX(Script, "--script", "FILE",                                                                      \
       "run the commands of FILE (relative to the folder it was started in)\n"                          \
       "instead of standard input")                                                                     \
    XX(Json, "--json", "", "one JSON object per line for each notice and each command's result")        \
    XX(Timestamps, "--timestamps", "", "the wall-clock time in front of every line (with --json: a\n"                    \
       "\"wall_clock\" field first in every object)")                                                                  \
    XX(Check, "--check", "",                                                                            \
       "check the host folder instead of running commands: read DIR/CFG/Consign.ini\n"                 \
       "and the profile as the library does, name each mistake by its key, and try\n"                  \
       "each server with one HTTP exchange that is no trade request (reached, TLS\n"                   \
       "certificate trusted, round trip); exit 0 when every server checked answered.\n"               \
       "It never logs in unless --user and --password are given. --library is needed\n"               \
       "only for that log-in")                                                                          \
    XX(ServerIndex, "--server-index", "N", "with --check or --support: try only server index N (from 0)") \
    XX(User, "--user", "USER",                                                                          \
       "with --check or --support, and --password: log in once from the server checked\n"             \
       "(or index 0), ask the server's date and time, and log out")                                    \
    XX(Password, "--password", "PASSWORD", "with --user: the password (never printed, never packed)")     \
    XX(Support, "--support", "",                                                                        \
       "pack a support bundle of the host folder into one zip (see --output): the HTTP\n"              \
       "log, the latest journal of each user and its reading by orva-journal (found\n"                \
       "beside the console), Consign.ini, the profile and the user's state files, the\n"             \
       "library's version (with --library), the output of --check and a manifest with\n"             \
       "the machine's clock and, with --user and --password, the server's time. It\n"                 \
       "never packs a password. It changes nothing in the folder (a log-in with --user\n"              \
       "writes what a log-in writes, after the files are packed)")                                    \
    XX(Output, "--output", "FILE", "with --support: the zip to write (default orva-support-DATE-TIME.zip here)") \
    XX(Help, "--help", "", "this text")                                                                 \
    XX(Version, "--version", "", "the version and the commit of this build")
