#include "framework/substitute_content.hpp"

namespace orvane {

void SubstituteContent::asked()
{
    m_state = State::Asked;
}

bool SubstituteContent::own_navigation(std::string_view address)
{
    if (m_state != State::Asked)
        return false;
    if (address != "about:blank" && !address.starts_with("data:"))
        return false;
    m_state = State::Navigating;
    return true;
}

void SubstituteContent::navigation_let_through()
{
    m_state = State::None;
}

void SubstituteContent::committed()
{
    m_state = m_state == State::Asked || m_state == State::Navigating ? State::Shown : State::None;
}

bool SubstituteContent::load_ended(bool success)
{
    if (m_state != State::Asked && m_state != State::Navigating)
        return false;
    m_state = success ? State::Shown : State::None;
    return true;
}

void SubstituteContent::reset()
{
    m_state = State::None;
}

bool SubstituteContent::shown(bool engine_loading) const
{
    return m_state == State::Shown && !engine_loading;
}

}
