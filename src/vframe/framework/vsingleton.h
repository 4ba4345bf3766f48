#pragma once
// The managers' one-instance pattern: create() makes the instance on the first call and returns
// it on every later one; destroy() clears the pointer before deleting, so nothing reaches an
// instance that is going away. A class keeps its constructor private and befriends VSingleton.
#include <utility>

template <typename T> class VSingleton
{
public:
    template <typename... Args> static T* create(Args&&... args)
    {
        if (!s_instance)
            s_instance = new T(std::forward<Args>(args)...);
        return s_instance;
    }
    static T* instance() { return s_instance; }
    static void destroy()
    {
        T* instance = s_instance;
        s_instance = nullptr;
        delete instance;
    }
    // For a constructor whose callees already ask for the instance.
    static void adopt(T* instance) { s_instance = instance; }

private:
    static inline T* s_instance = nullptr;
};
