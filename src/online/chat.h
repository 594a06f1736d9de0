#pragma once
// Room chat: short text lines to everybody or to the own team, and smileys over the lords.
// Return opens the input line, Return again sends and closes it, Tab switches team-only mode.
// Lines are cleaned ("<" and ">" become spaces), dropped silently when they hold a banned word, and
// rate-limited on the sender's side; every receiver checks that the line really comes from the lord
// whose name and team it carries. The calls travel on the match manager's endpoint ("SendChatMessage",
// "SendSmiley"), whose handlers hand over here.
//
//   chat->InputBox.Set("hello");  (Return)  ->  "<color=#RRGGBB>[red]Bob</color>: hello" everywhere
//
// Tuning: data/online/chat.json.
#include <limits>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "platform/object.h"
#include "platform/scheduler.h"
#include "platform/ui.h"

namespace kravo {

class Player;

class Chat : public Object {
public:
    static constexpr std::size_t MAX_LINES = 12;
    static constexpr const char* TOO_FAST = "<color=#FF0000>You're sending messages too fast</color>";
    // The 15 characters that split a message into words for the banned-word test.
    static constexpr std::string_view SEPARATORS = " ,.?!;/|\\<>-_+=";

    Chat();
    ~Chat() override;
    static Chat* Get();

    bool IsOpen = false;
    ui::Layer PanelMessage;
    ui::Text ChatBox;
    ui::InputField InputBox;
    float MessageDelay = 2;
    ui::Image TeamLogo;
    std::vector<std::string> SmileysSprite;
    float TimeSmileyShow = 3;
    // Set while the input line should take the keyboard (Return opened it).
    bool InputFocusRequested = false;

    void SendSmiley(int index);
    RoutineHandle ShowSmiley(std::int16_t index, std::int32_t position, Player* player);
    void AddMessage(const std::string& text, const std::string& nickName, const std::string& color, bool teamOnly);
    void AddMessage(const std::string& line);
    void Close();
    void Clear();

    // Receiving ends of the match manager's calls (sender: the sending player's id).
    void ReceiveChatMessage(const std::string& text, const std::string& nickName, const std::string& color,
                            const std::string& team, bool teamOnly, int sender);
    void ReceiveSmiley(std::int16_t index, std::int32_t pos, std::int32_t ownerId, int sender);

    // "<" and ">" replaced by spaces.
    static std::string Clean(const std::string& text);
    // A piece of the lower-cased text, split at the separators, equals a banned word.
    static bool HasBannedWord(const std::string& text, const std::vector<std::string>& banned);
    // Six upper-case hexadecimal digits RRGGBB.
    static std::string HexColour(const Color& c);
    static std::string FormatLine(const std::string& text, const std::string& nickName, const std::string& color,
                                  bool teamOnly);

    bool TeamOnly() const { return mTeamOnly; }
    const std::deque<std::string>& Messages() const { return mMessages; }
    std::size_t TextLimit() const { return InputBox.CharacterLimit; }

protected:
    void Update() override;

private:
    void Open();
    void SendTyped();
    const std::vector<std::string>& BannedWords();
    Routine SmileyRoutine(std::int16_t index, Player* player);

    std::deque<std::string> mMessages;
    // No message yet: the first one goes through however soon after start-up it comes.
    double mLastMessage = -std::numeric_limits<double>::infinity();
    bool mTeamOnly = false;
    std::vector<std::string> mFallbackBanned;
    bool mFallbackLoaded = false;
};

}  // namespace kravo
