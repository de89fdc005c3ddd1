#pragma once
// One cabinet of the logged-on enterprise with its options, as the cabinet tree read them from
// the server. The cabinet tree's parser sets them; everyone else only reads.
#include <string>

class CCabinet {
  public:
    virtual ~CCabinet() = default;

    void SetLocal(bool value) { local_storage_ = value; }
    void SetEncrypt(bool value) { encrypt_ = value; }
    void SetCompress(bool value) { compress_ = value; }
    void SetKeepPath(bool value) { keep_path_ = value; }
    void SetStoreAs(bool value) { store_as_ = value; }
    void SetRenames(bool value) { renames_ = value; }
    void SetName(const std::string& name) { name_ = name; }
    void SetDescription(const std::string& description) { description_ = description; }

    bool IsLocal() const { return local_storage_; }
    bool GetEncrypt() const { return encrypt_; }
    bool GetCompress() const { return compress_; }
    bool GetKeepPath() const { return keep_path_; }
    bool GetStoreAs() const { return store_as_; }
    bool GetRenames() const { return renames_; }
    const std::string& GetName() const { return name_; }
    const std::string& GetDescription() const { return description_; }

  private:
    bool local_storage_ = false;
    bool encrypt_ = true;
    bool compress_ = true;
    bool keep_path_ = true;
    bool store_as_ = false;
    bool renames_ = false;
    std::string name_;
    std::string description_;
};
