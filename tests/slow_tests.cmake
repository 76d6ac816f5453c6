# Tests of the C++ suites that take far longer than the rest, most of it waiting for a real
# deadline or a child process; ctest starts them first (see tests/CMakeLists.txt). A name
# that no longer exists is ignored.
set_tests_properties(
  DevicePortLiveness.ADeviceWhoseNetworkVanishedIsDroppedWithinAboutAMinute
  DevicePort.RequestsThatNeverFinishAreDroppedAfterTheDeadline
  CrashSafety.KilledWhileSavingLeavesReadableFiles
  XKeySynthesis.ASlowReceiverGetsLongMixedTextExactly
  PROPERTIES COST 100)
