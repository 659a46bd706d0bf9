#pragma once

#include "window/opener.hpp"

#include <string>

namespace orvane {

class Url;

// Decides every main-frame navigation of the main window: pages of the home
// host stay; web, e-mail and telephone addresses elsewhere, and the sign-in
// path, go to the desktop; everything else is refused.
class NavigationPolicy {
public:
    NavigationPolicy(std::string home_host, Opener& opener);

    // True lets the engine go on. A refusal of a web, e-mail or telephone
    // address hands it to the opener before returning.
    bool decide(Url const& address) const;

    std::string const& home_host() const { return m_home_host; }

private:
    std::string m_home_host;
    Opener* m_opener;
};

}
