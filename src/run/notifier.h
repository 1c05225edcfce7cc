#pragma once
#include <string>

namespace hollin {

// The desktop notification service. Showing is best effort: a failure is the
// implementation's to swallow, callers never hear of it.
class Notifier {
  public:
    virtual ~Notifier() = default;
    virtual void notify(const std::string& title, const std::string& body) = 0;
};

}  // namespace hollin
