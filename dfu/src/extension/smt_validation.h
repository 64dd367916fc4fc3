// The check of a firmware file against the production image (.smt) made
// from it: the production image must hold the firmware's parts where the
// family's layout puts them.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

// Supplies the production image; nullopt when it cannot be read.
using ProductionImageLoader = std::function<std::optional<std::vector<uint8_t>>()>;

// Compares firmware with the production image by the firmware's family (byte
// 2): 'A' and '>' rebuild the expected firmware from the production image's
// parameter header; '<', 'D' and 'E' compare the partitions. Any other family
// is not checked and the production image is not loaded. Result: DFU_OK they
// agree or the family is not checked; DFU_ERR_FILE they differ, the production
// image cannot be read, or either image is malformed (an offset, length or
// entry outside it). Every read and copy stays inside its buffer.
int sfw_smt_compare(std::span<const uint8_t> firmware, const ProductionImageLoader& production);
