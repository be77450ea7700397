#pragma once
// Base of the non-visual components that a window owns.

namespace updater {

class TComponent {
  public:
    explicit TComponent(TComponent* owner = nullptr) : owner_(owner) {}
    virtual ~TComponent() = default;
    TComponent(const TComponent&) = delete;
    TComponent& operator=(const TComponent&) = delete;
    TComponent* Owner() const { return owner_; }

  private:
    TComponent* owner_;
};

} // namespace updater
