// Stands in for the SH-4's serial port with FIFO: the bytes the guest
// transmits are collected as text, and the port always reports itself ready
// to send. Mapped over [0xFFE80000, 0xFFE80028) of the P4 map.
#pragma once

#include <cstdint>
#include <string>

#include "engine/mem/mmio.h"

class SerialCapture : public zarn::mem::MmioHandler {
public:
    // Low address bits of the serial status register (SCFSR2) and of the
    // transmit data register (SCFTDR2).
    static constexpr uint32_t STATUS = 0x10;
    static constexpr uint32_t TRANSMIT_DATA = 0x0C;
    // Status bits TEND and TDFE: transmission ended, transmit FIFO empty.
    static constexpr uint32_t STATUS_READY = 0x60;

    uint32_t read(uint32_t addr, uint32_t size) override;
    void write(uint32_t addr, uint32_t value, uint32_t size) override;

    std::string text;  // every byte transmitted, zero bytes included
};
