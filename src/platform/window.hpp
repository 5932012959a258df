#pragma once
// A window of the application as the framework's window commands see it.
// The desktop shell backs it with a GTK window; the browser shell and tests
// with a virtual one.

#include <algorithm>
#include <mutex>
#include <string>

namespace brevane_lib::platform {

struct WindowSize {
    int width = 0;
    int height = 0;
};

class Window {
  public:
    virtual ~Window() = default;
    virtual const std::string& label() const = 0;
    virtual void minimize() = 0;
    virtual void maximize() = 0;
    virtual void unmaximize() = 0;
    virtual void toggle_maximize() = 0;
    virtual bool is_maximized() const = 0;
    virtual bool is_minimized() const = 0;
    virtual bool is_focused() const = 0;
    virtual bool is_visible() const = 0;
    virtual void set_size(int width, int height) = 0;  // physical pixels
    virtual WindowSize inner_size() const = 0;
    virtual double scale_factor() const = 0;
    virtual void show() = 0;
    virtual void set_focus() = 0;
    virtual void start_dragging() = 0;
    virtual void destroy() = 0;  // removes the window for good
};

// A window with no screen: keeps the state the window commands ask about.
class VirtualWindow : public Window {
  public:
    VirtualWindow(std::string label, int width, int height, int min_width, int min_height)
        : label_(std::move(label)), w_(width), h_(height), min_w_(min_width), min_h_(min_height) {}
    const std::string& label() const override { return label_; }
    void minimize() override {
        std::lock_guard l(m_);
        minimized_ = true;
        focused_ = false;
    }
    void maximize() override {
        std::lock_guard l(m_);
        maximized_ = true;
    }
    void unmaximize() override {
        std::lock_guard l(m_);
        maximized_ = false;
    }
    void toggle_maximize() override {
        std::lock_guard l(m_);
        maximized_ = !maximized_;
    }
    bool is_maximized() const override {
        std::lock_guard l(m_);
        return maximized_;
    }
    bool is_minimized() const override {
        std::lock_guard l(m_);
        return minimized_;
    }
    bool is_focused() const override {
        std::lock_guard l(m_);
        return focused_;
    }
    bool is_visible() const override {
        std::lock_guard l(m_);
        return !destroyed_;
    }
    void set_size(int width, int height) override {
        std::lock_guard l(m_);
        w_ = std::max(width, min_w_);
        h_ = std::max(height, min_h_);
    }
    WindowSize inner_size() const override {
        std::lock_guard l(m_);
        return maximized_ ? WindowSize{1920, 1080} : WindowSize{w_, h_};
    }
    double scale_factor() const override { return 1.0; }
    void show() override {
        std::lock_guard l(m_);
        minimized_ = false;
    }
    void set_focus() override {
        std::lock_guard l(m_);
        focused_ = true;
        ++focus_requests_;
    }
    void start_dragging() override {}
    void destroy() override {
        std::lock_guard l(m_);
        destroyed_ = true;
    }
    int focus_requests() const {
        std::lock_guard l(m_);
        return focus_requests_;
    }

  private:
    mutable std::mutex m_;
    std::string label_;
    int w_, h_, min_w_, min_h_;
    bool maximized_ = false, minimized_ = false, focused_ = true, destroyed_ = false;
    int focus_requests_ = 0;
};

}  // namespace brevane_lib::platform
