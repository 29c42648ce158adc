#pragma once

namespace vcl {

// Descriptors kept open on /dev/null and handed back just before an error
// dialog opens, so that a redraw that failed for want of descriptors still
// leaves a dialog that paints and closes.
class DescriptorReserve {
public:
    static constexpr int kCount = 4;
    DescriptorReserve();
    ~DescriptorReserve();
    DescriptorReserve(const DescriptorReserve&) = delete;
    DescriptorReserve& operator=(const DescriptorReserve&) = delete;
    // Closes the reserve, so that its descriptors are free for others.
    void release();
    // Opens what release() closed, as far as descriptors allow.
    void take();

private:
    int fds_[kCount];
};

} // namespace vcl
