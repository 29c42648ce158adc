#pragma once

#include <array>

namespace vcl {

// Descriptors kept open on /dev/null and handed back just before an error
// dialog opens, so that a redraw that failed for want of descriptors still
// leaves a dialog that paints and closes.
class DescriptorReserve {
public:
    // What the dialog opens while it shows: the font file of its text, one
    // at a time. Without it the text falls back to what is loaded already,
    // and the dialog paints otherwise than it does with descriptors to
    // spare (tst_limits).
    static constexpr int kCount = 1;
    DescriptorReserve();
    ~DescriptorReserve();
    DescriptorReserve(const DescriptorReserve&) = delete;
    DescriptorReserve& operator=(const DescriptorReserve&) = delete;
    // Closes the reserve, so that its descriptors are free for others.
    void release();
    // Opens what release() closed, as far as descriptors allow.
    void take();

private:
    std::array<int, kCount> fds_;
};

} // namespace vcl
