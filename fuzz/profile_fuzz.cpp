// The POSIX INI layer fed arbitrary file contents and arguments: reads never write past the caller's
// buffer and always end the text within it, and a write that is refused leaves the file as it was.
// The read-back of a successful write is checked by profile-readback-fuzz.
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "platform/platform.h"
#include "profile_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const fuzz::ProfileInput in(data, size);
    const std::string path = fuzz::ScratchFolder() + "/profile.ini";
    fuzz::PutFile(path, in.file);

    fuzz::ExactBuffer buffer(in.bufferSize);
    const std::uint32_t count = plat::ProfileGetString(in.Section(), in.Key(), in.defaultValue.c_str(),
                                                       buffer.data(), in.bufferSize, path.c_str());
    if (in.bufferSize == 0) {
        FUZZ_CHECK(count == 0 && buffer.Untouched());
    } else {
        FUZZ_CHECK(count < in.bufferSize && buffer.data()[count] == '\0');
    }
    (void)plat::ProfileGetInt(in.Section(), in.Key(), 7, path.c_str());
    (void)plat::ProfileReadSection(in.Section(), path.c_str());

    const bool written = plat::ProfileWriteString(in.Section(), in.Key(), in.Value(), path.c_str());
    const std::string after = fuzz::GetFile(path);
    if (!written) FUZZ_CHECK(after == in.file);
    // A key or value that could break the file's lines is refused before anything is written.
    const auto breaksLines = [](const std::string& t) { return t.find_first_of("\r\n") != std::string::npos; };
    if ((!in.nullSection && breaksLines(in.section)) || (!in.nullSection && !in.nullKey && breaksLines(in.key)) ||
        (!in.nullSection && !in.nullKey && !in.nullValue && breaksLines(in.value)))
        FUZZ_CHECK(!written);
    std::remove(path.c_str());
    return 0;
}
