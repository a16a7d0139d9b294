#pragma once
// The channels of the four output kinds, and the set of outputs the program runs.

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "measurement/measurement.h"
#include "output/output_config.h"
#include "output/output_worker.h"
#include "util/printer.h"

namespace cvpos {

// The channel for one output; camera is the checked camera name.
std::unique_ptr<OutputChannel> MakeOutputChannel(const OutputConfig& config,
                                                 const std::string& camera);

// "mqtt" status topics and payloads: "<prefix>/<camera>/status" holds, retained, a JSON object
// with "state":"online" while the camera publishes, and the text "offline" after it is gone.
std::string MqttMeasurementTopic(const std::string& prefix, const std::string& camera);
std::string MqttStatusTopic(const std::string& prefix, const std::string& camera);
inline constexpr const char* kMqttOffline = "offline";

// Every output of the run, each on its own worker.
class OutputSet {
 public:
  // period: the telegram period, for outputs that send at the telegram rate.
  OutputSet(const std::vector<OutputConfig>& configs, const std::string& camera,
            std::chrono::milliseconds period, const Printer& printer);
  // Hands the measurement to every output; returns at once.
  void Offer(const Measurement& m);

  struct Entry {
    std::string label;
    OutputStatus status;
  };
  std::vector<Entry> Statuses() const;
  bool empty() const { return workers_.empty(); }

 private:
  std::vector<std::unique_ptr<OutputWorker>> workers_;
};

}  // namespace cvpos
