// pellary-demo-profile PROFILE LOGIN_FILE SERVER PORT: writes the profile with which `make run`
// starts the program logged on to the demo enterprise.
#include <iostream>
#include <string>
#include <vector>

#include "app/demo_profile.h"

int main(int argc, char** argv) {
    return RunDemoProfile(std::vector<std::string>(argv + 1, argv + argc), std::cerr);
}
