// The console's command-line options, each named once. One row per option feeds the usage text
// and the parser (which options exist and which take a value), so that the two cannot disagree.
//
// XX(id, name, value, help)
//   id     kOpt<id>, what main() switches on
//   name   the option as typed; "--name=VALUE" is the same as "--name VALUE"
//   value  the value's placeholder in the usage text, "" for an option without a value
//   help   the usage text's lines for it ('\n' between them)
#pragma once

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
    XX(ServerIndex, "--server-index", "N", "with --check: try only server index N (from 0)")            \
    XX(User, "--user", "USER",                                                                          \
       "with --check and --password: log in once from the server checked (or index 0),\n"              \
       "ask the server's date and time, and log out")                                                   \
    XX(Password, "--password", "PASSWORD", "with --check and --user: the password (never printed)")      \
    XX(Help, "--help", "", "this text")                                                                 \
    XX(Version, "--version", "", "the version and the commit of this build")
