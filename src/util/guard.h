#pragma once
// The error boundary of every button handler and timer task: an exception never leaves it.

#include <exception>
#include <string>
#include <utility>

#include <opencv2/core.hpp>

#include "util/printer.h"

namespace cvpos {

// One printable line for an exception text (OpenCV's texts span several lines).
std::string OneLine(const std::string& text);

// Runs body; a cv::Exception or std::exception is printed as "<where>: <what>" on one line.
// Returns false when body threw.
template <typename Body>
bool Guarded(const Printer& out, const char* where, Body&& body) {
  try {
    std::forward<Body>(body)();
    return true;
  } catch (const cv::Exception& e) {
    out.Print(std::string(where) + ": " + OneLine(e.what()));
  } catch (const std::exception& e) {
    out.Print(std::string(where) + ": " + OneLine(e.what()));
  } catch (...) {
    out.Print(std::string(where) + ": unknown failure");
  }
  return false;
}

}  // namespace cvpos
