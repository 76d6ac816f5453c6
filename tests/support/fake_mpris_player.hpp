#pragma once
// A media player on a D-Bus bus, as MPRIS players are: it owns
// "org.mpris.MediaPlayer2.<name>", exports org.mpris.MediaPlayer2.Player's PlaybackStatus and
// Metadata at /org/mpris/MediaPlayer2, emits PropertiesChanged when they change, and answers
// Next, Previous and PlayPause. It runs on a thread of its own with its own main context.

#include <memory>
#include <string>

namespace ostrel::testing {

struct FakeTrack {
  std::string title;
  std::string artist;
  std::string album;
  std::string art_url;
};

class FakeMprisPlayer {
 public:
  // Throws std::runtime_error when the bus or the name cannot be had.
  FakeMprisPlayer(const std::string& bus_address, const std::string& name);
  ~FakeMprisPlayer();
  FakeMprisPlayer(const FakeMprisPlayer&) = delete;
  FakeMprisPlayer& operator=(const FakeMprisPlayer&) = delete;

  // Both emit PropertiesChanged; they return once the player holds the new values.
  void set_track(const FakeTrack& track);
  void set_status(const std::string& status);  // "Playing", "Paused", "Stopped"
  // Next moves to the track given here (and counts the call).
  void set_next_track(const FakeTrack& track);
  int next_calls() const;
  // PlayPause turns "Playing" into "Paused" and any other status into "Playing";
  // Previous is only counted.
  int play_pause_calls() const;
  int previous_calls() const;
  // The player answers nothing, as a busy one does, until `answer_again` (or it goes); calls
  // made meanwhile are answered then.
  void stop_answering();
  void answer_again();

  struct State;

 private:
  std::unique_ptr<State> state_;
};

// Calls a method of org.mpris.MediaPlayer2.Player on a player, as a desktop's media-key
// handler does. False when the call failed.
bool call_player(const std::string& bus_address, const std::string& name,
                 const std::string& method);

}  // namespace ostrel::testing
