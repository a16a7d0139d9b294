#pragma once
// A small MAVLink 2 encoder for the three messages cvpos sends, written from the published
// message definitions (common.xml / minimal.xml). Fields go on the wire little-endian, sorted
// by type size (largest first, declaration order among equals), extensions after them in
// declaration order; trailing zero bytes of the payload are cut (MAVLink 2 truncation).

#include <cstdint>
#include <optional>
#include <string>

#include <opencv2/core.hpp>

#include "measurement/measurement.h"
#include "output/output_config.h"

namespace cvpos::mavlink {

// Message ids and the CRC_EXTRA seed of each message's definition.
constexpr uint32_t kHeartbeatId = 0;
constexpr uint8_t kHeartbeatCrcExtra = 50;
constexpr uint32_t kVisionPositionEstimateId = 102;
constexpr uint8_t kVisionPositionEstimateCrcExtra = 158;
constexpr uint32_t kLandingTargetId = 149;
constexpr uint8_t kLandingTargetCrcExtra = 200;

// CRC-16/MCRF4XX (X.25 as MAVLink uses it) accumulated over bytes, from seed 0xFFFF.
uint16_t Crc(const std::string& bytes, uint16_t crc = 0xFFFF);
uint16_t CrcAccumulate(uint8_t b, uint16_t crc);

struct Ids {
  uint8_t system = 1;
  uint8_t component = 197;
};

// One MAVLink 2 frame: 0xFD, length, flags, sequence, ids, message id, payload, checksum.
std::string Frame(uint32_t msgid, uint8_t crcExtra, std::string payload, uint8_t seq, Ids ids);

// HEARTBEAT of an onboard component that is no autopilot, active.
std::string Heartbeat(uint8_t seq, Ids ids);

struct VisionPosition {
  uint64_t usec = 0;
  // Metres and radians in north-east-down.
  float x = 0, y = 0, z = 0, roll = 0, pitch = 0, yaw = 0;
};
std::string VisionPositionEstimate(const VisionPosition& v, uint8_t seq, Ids ids);

struct LandingTargetValues {
  uint64_t usec = 0;
  // Radians from the picture's centre (x to the right, y down) and metres to the target.
  float angleX = 0, angleY = 0, distance = 0, sizeX = 0, sizeY = 0;
};
// LANDING_TARGET for target 0 in MAV_FRAME_BODY_FRD, angles only (position_valid 0).
std::string LandingTarget(const LandingTargetValues& v, uint8_t seq, Ids ids);

// The marker measurement in the flight controller's terms: nothing unless the marker is seen
// and the values are finite.
struct MarkerInNed {
  VisionPosition vision;
  LandingTargetValues landing;
};
std::optional<MarkerInNed> MarkerForMavlink(const Measurement& m, const OutputConfig& config);

// The matrix of a signed axis permutation (row i: target axis i in source coordinates).
cv::Matx33d AxisMatrix(const AxisMap& map);

}  // namespace cvpos::mavlink
