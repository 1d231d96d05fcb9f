// A throw-away host folder for one test: HOST\CFG\Consign.ini beside HOST\bin, the current folder,
// so that the library's relative path "..\CFG\Consign.ini" finds the configuration.
#pragma once

#include <string>

namespace host {

class HostLayout {
public:
    HostLayout();
    ~HostLayout();
    const std::string& Root() const { return root_; }        // ends with a backslash
    std::string Cfg() const { return root_ + "CFG\\"; }
    std::string Consign() const { return root_ + "CFG\\Consign.ini"; }
    std::string Profile() const { return root_ + "CFG\\user.ini"; }
    void SetServer(unsigned n, const char* name, int group, const std::string& address);
    void WriteConsign(const char* key, const char* value);

private:
    std::string root_;
    std::string previous_;
};

std::string ReadFileBytes(const std::string& path);
bool FileExists(const std::string& path);

}  // namespace host
