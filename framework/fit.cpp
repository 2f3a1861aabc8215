/*
 * Keeps the fit mode and aspect in plain globals and goes through std::atomic_ref to read and
 * write them, so that threads can share them while their bare addresses can still be handed out.
 */
#include "framework/fit.h"

#include <atomic>

namespace kelvara {

uint8_t fit_mode = 0;
float fit_aspect = 0.0f;

// atomic_ref requires its object to be aligned to required_alignment, and the globals have only
// their type's own alignment.
static_assert(std::atomic_ref<uint8_t>::required_alignment <= alignof(uint8_t));
static_assert(std::atomic_ref<float>::required_alignment <= alignof(float));

uint8_t load_fit_mode() {
    return std::atomic_ref<uint8_t>(fit_mode).load(std::memory_order_relaxed);
}

float load_fit_aspect() {
    return std::atomic_ref<float>(fit_aspect).load(std::memory_order_relaxed);
}

// These are two separate stores, so a reader in between can pair the new mode with the old aspect.
void store_fit(uint8_t mode, float aspect) {
    std::atomic_ref<uint8_t>(fit_mode).store(mode, std::memory_order_relaxed);
    std::atomic_ref<float>(fit_aspect).store(aspect, std::memory_order_relaxed);
}

}  // namespace kelvara
