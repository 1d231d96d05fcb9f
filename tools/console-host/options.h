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
    XX(Script, "--script", "FILE",                                                                      \
       "run the commands of FILE (relative to the folder it was started in)\n"                          \
       "instead of standard input")                                                                     \
    XX(Json, "--json", "", "one JSON object per line for each notice and each command's result")        \
    XX(Help, "--help", "", "this text")                                                                 \
    XX(Version, "--version", "", "the version and the commit of this build")
