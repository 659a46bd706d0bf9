#pragma once

#include "framework/platform.hpp"
#include "window/hand_off_limiter.hpp"
#include "window/opener.hpp"

#include <string>

namespace orvane {

class Url;

// Decides every main-frame navigation of the main window: pages of the home
// host stay; web, e-mail and telephone addresses elsewhere, and the sign-in
// path, go to the desktop; everything else is refused.
class NavigationPolicy {
public:
    NavigationPolicy(std::string home_host, Opener& opener, HandOffLimiter limiter = HandOffLimiter());

    // True lets the engine go on. A refusal of a web, e-mail or telephone
    // address hands it to the opener before returning, unless that would
    // let a page open handlers the user did not ask for: a navigation
    // another frame started goes out only with a user gesture, and those
    // without one only within the limiter's allowance.
    bool decide(Url const& address, NavigationInitiator initiator = {}) const;

    std::string const& home_host() const { return m_home_host; }

private:
    bool may_hand_off(NavigationInitiator initiator) const;

    std::string m_home_host;
    Opener* m_opener;
    // The only state that changes: what is left of the allowance.
    mutable HandOffLimiter m_limiter;
};

// The text the desktop gets for a refused address: its normalised form, and
// for an e-mail address only the standard header fields of RFC 6068 (to, cc,
// bcc, subject, body); others, such as attachments, are dropped. In e-mail
// and telephone addresses '"' and '\' are percent-encoded.
std::string hand_off_text(Url const& address);

}
