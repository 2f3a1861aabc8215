#!/usr/bin/env bash
# Placeholder until the source builds of SDL3 and libchdr land.
exit 0
