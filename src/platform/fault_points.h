// The fault points of the platform boundary: the operations that a test build can make fail.
//
// The list is written once. It feeds the FaultPoint enumeration below and the table of per-point
// state in fault_injection.cpp, so adding a point is one row here and one FaultHits call in each
// backend, at the place where the backend asks the system. A hit returns exactly what that
// operation returns when the system refuses, so the code above the boundary cannot tell the two
// apart.
//
// Columns: the point's name, and what a hit makes the operation do.
#pragma once

#define ORVA_FAULT_POINTS(XX)                                                                     \
    XX(ReserveAndCommit, "ReserveAndCommit returns null: no memory region")                      \
    XX(CreateAutoResetEvent, "CreateAutoResetEvent returns null: no event")                      \
    XX(StartThread, "StartThread returns null: no thread")                                       \
    XX(CreateFolder, "CreateFolder returns false: the folder is not made")                       \
    XX(OpenFile, "OpenFile returns null: the file is not opened")                                \
    XX(CopyFile, "CopyFile returns false: nothing is copied")                                    \
    XX(ReplaceFile, "ReplaceFileContents fails writing: the temporary file goes, the old one stays") \
    XX(AppendFile, "AppendToFile writes half of its bytes, as on a full disk, and cuts them off again") \
    XX(ProfileWriteString, "ProfileWriteString returns false: the INI file is left as it was")   \
    XX(ProfileAppend, "POSIX only: a change written in place is written half, as on a full disk")\
    XX(HttpOpenSession, "HttpOpenSession returns null: no HTTP session")                         \
    XX(HttpConnect, "HttpConnect returns null: no connection object")                            \
    XX(HttpOpenRequest, "HttpPost returns NoRequest: no request object, nothing is sent")        \
    XX(HttpSendRequest, "HttpPost returns NotSent before sending: as if the connection was refused") \
    XX(HttpReceiveReply, "HttpPost returns Failed after sending: the reply is dropped unread")   \
    XX(HttpFreshConnection, "Windows only: WinInet keeps its idle connections for a request that must arrive once")

namespace plat {

enum class FaultPoint {
#define ORVA_FAULT_POINT_ENUM(name, effect) name,
    ORVA_FAULT_POINTS(ORVA_FAULT_POINT_ENUM)
#undef ORVA_FAULT_POINT_ENUM
};

}  // namespace plat
