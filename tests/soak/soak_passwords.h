// The soak hosts' choice of password. A change of password whose answer is lost may still have been
// made on the server, so after such a change the host holds two candidates and its next log-in tries
// both, as a user would; the one that works is the server's. Header only and free of platform calls:
// the native host and the one built for Windows include the same code.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace orva::soak {

class Passwords {
public:
    // The password a change from current goes to: the hosts switch between two.
    static std::string NextAfter(const std::string& current) { return current == "123456" ? "654321" : "123456"; }

    // Takes in the outcome of a change to next. True when the outcome has just become unknown.
    bool AfterChange(const std::string& next, bool confirmed)
    {
        if (confirmed) {
            known_ = next;
            uncertain_ = false;
        } else if (!uncertain_) {
            // A refusal and an answer that never came look alike from here: the next log-in
            // tries both.
            other_ = next;
            uncertain_ = true;
            return true;
        }
        return false;
    }

    // Logs in, up to ten rounds: attempt(password) makes one log-in and returns its result, 0 for
    // success. Counts the sessions and the log-ins that needed the other password.
    template <class Attempt>
    bool LogIn(Attempt attempt, long& sessions, long& logInsWithTheOtherPassword)
    {
        for (int round = 0; round < 10; ++round) {
            for (int which = 0; which < (uncertain_ ? 2 : 1); ++which) {
                const std::string& password = which == 0 ? known_ : other_;
                const std::uint32_t result = static_cast<std::uint32_t>(attempt(password));
                if (result == 0) {
                    if (which == 1) {
                        known_ = other_;
                        ++logInsWithTheOtherPassword;
                    }
                    uncertain_ = false;
                    ++sessions;
                    return true;
                }
                std::fprintf(stderr, "soak: log-in returned 0x%X, trying again\n", static_cast<unsigned>(result));
            }
        }
        return false;
    }

private:
    std::string known_ = "123456";
    std::string other_;
    bool uncertain_ = false;
};

}  // namespace orva::soak
