#include "app/startup.hpp"

int main()
{
    orvane::run_shell();
}
