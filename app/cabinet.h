#pragma once
// One cabinet of the logged-on enterprise with its options, as the cabinet tree read them from
// the server.
#include <string>

class CCabinet {
  public:
    virtual ~CCabinet() = default;

    bool local_storage = false;
    bool encrypt = true;
    bool compress = true;
    bool keep_path = true;
    bool store_as = false;
    bool renames = false;
    std::string name;
    std::string description;
};
