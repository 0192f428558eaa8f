// The words of the demo archive: short chat lines in three tones (so a
// sentiment scorer finds real signal) in English and twelve other languages,
// the fillers for their "{slot}" marks, emoji, names and group titles.
// Constant data for the demo generator alone.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace threadmere::demo {

// mixed_tone in text.cc casts a number from 0 to 2 to this type, so the values must stay
// contiguous from 0. A new tone also needs a case in lines_for and emoji_for.
enum class Tone : uint8_t { Positive, Negative, Neutral };

using Phrases = std::span<const std::string_view>;

// A slot name has to be one that append_slot in text.cc knows; there, an unknown name turns into a
// number. These lists are drawn from with a seeded Rng, so adding, removing or moving a line can
// change the texts that existing seeds give.
inline constexpr std::string_view POSITIVE_EN[] = {
    "That sounds amazing, count me in!",
    "Haha that's hilarious",
    "Congrats!! So proud of you",
    "Thank you so much, that really helped",
    "Best {event} ever, thanks for organizing",
    "I love this so much",
    "You're the best, seriously",
    "Had such a great time at {place} tonight",
    "The {food} was incredible",
    "Yay! Can't wait for {day}",
    "Aww that's so sweet of you",
    "Great news, the interview went really well!",
    "Happy birthday!! Hope you have a wonderful day",
    "Omg yes, let's do it",
    "Love you, see you {day}",
    "This made my day",
    "So happy for you two",
    "Perfect, thanks!",
    "Nice work on the presentation, everyone loved it",
    "Honestly that was the most fun I've had in ages",
    "Good morning! Beautiful day out there",
    "You nailed it",
    "Glad you got home safe",
    "Such a relief, thank you",
    "Wow, the view from {place} is gorgeous",
    "That's awesome, well deserved",
    "Best news I've heard all week",
};

// A line may hold several slots, filled from left to right with separate draws: "The {food} at
// {place} was disgusting honestly" can become "The sushi at the gym was disgusting honestly".
inline constexpr std::string_view NEGATIVE_EN[] = {
    "Ugh, the train is late again",
    "I'm really annoyed about what happened at {place}",
    "Sorry, that was not okay",
    "This week has been awful",
    "I can't believe they cancelled the {event}",
    "I'm so tired of this",
    "That's terrible, I'm so sorry",
    "Feeling pretty sick today, staying home",
    "The {food} at {place} was disgusting honestly",
    "Why didn't you tell me earlier?",
    "I'm frustrated, nothing is working",
    "Worst {event} ever",
    "My phone died and I missed everything, so annoying",
    "I hate Mondays",
    "That hurt, honestly",
    "We lost again, ridiculous",
    "Stuck in traffic, this is a nightmare",
    "I'm sad it's over",
    "Not great news, the {thing} is broken",
    "Sorry I missed your call, bad day",
    "I'm worried about her",
    "Can't sleep, stressed about {day}",
    "They never answered, so rude",
    "I failed the test",
    "Ugh, I forgot my {thing} at {place}",
    "No, that's wrong and you know it",
};

// Questions carry their own mark, which keeps append_sentence from adding a period when another
// line follows. {n} becomes a number drawn with the bounds 2 and 99, as in "Room 12 on the second
// floor".
inline constexpr std::string_view NEUTRAL_EN[] = {
    "Are you home?",
    "Running 10 min late",
    "What time is the {event}?",
    "Can you pick up {food} on the way?",
    "On my way",
    "Call me when you can",
    "Where should we meet?",
    "I'm at {place}",
    "Did you see my email?",
    "Leaving now",
    "Who's driving {day}?",
    "Meeting moved to {time}",
    "What's the address again?",
    "Let me check and get back to you",
    "Do you need anything from the store?",
    "I'll be there around {time}",
    "Is the {event} still on for {day}?",
    "Can you send me the photos?",
    "Just landed",
    "Parking now",
    "What do you want for dinner?",
    "The wifi password is on the fridge",
    "Remind me to bring the {thing}",
    "Which one did you mean?",
    "Let's talk {day}",
    "I'll call you after work",
    "Sent you the link",
    "Got it",
    "Checking now",
    "Same time next week?",
    "Room {n} on the second floor",
};

// compose_text copies one of these as the whole body and returns, with no slot filling, trailing
// emoji or padding. A slot written here would therefore appear literally, braces included.
inline constexpr std::string_view SHORT_REPLIES[] = {
    "ok",          "Ok",     "k",  "Yes", "yes!", "no",  "Nope",  "lol", "LOL", "haha", "hahaha", "Sure",
    "Sounds good", "Thanks", "ty", "np",  "omw",  "Yep", "Maybe", "brb", "?",   "Ok 👍", "Nice",
};

// Openers and closers that glue several lines into one longer message.
inline constexpr std::string_view STORY_LINES[] = {
    "Okay so I have to tell you about today.",
    "So here's what happened.",
    "Anyway, long story short,",
    "And then it got even better.",
    "Honestly I don't even know what to say.",
    "I keep thinking about it.",
    "Let me know what you think when you get a chance.",
    "Sorry for the wall of text!",
};

// The filler lists are tied to their slot names by the SLOTS table in text.cc. A filler is
// appended as it stands, so a slot inside one would not be expanded.
inline constexpr std::string_view FOODS[] = {
    "pizza",    "tacos",      "sushi", "pho",       "dumplings", "bagels", "curry",
    "pad thai", "croissants", "ramen", "ice cream", "falafel",   "coffee", "milk",
};
// Each entry brings the article it needs, so the lines say "at {place}" and both "at the gym" and
// "at grandma's" read well.
inline constexpr std::string_view PLACES[] = {
    "the park",        "Maria's place", "the office",  "the gym",  "the airport", "the beach",
    "the café on 5th", "the library",   "the station", "the mall", "grandma's",   "the museum",
};
// Entries have no preposition, since the lines supply "at", "around" or "to": "Meeting moved to
// noon".
inline constexpr std::string_view TIMES[] = {"6:30", "7", "noon", "8:15", "half past five", "9 tonight", "10am"};
// An entry has to read well both after "for" and by itself: "Can't wait for Friday" and "Let's
// talk tomorrow".
inline constexpr std::string_view DAYS[] = {
    "tomorrow", "Friday", "this weekend", "Saturday", "tonight", "next week", "Monday", "Sunday morning",
};
// Entries have no article, because the lines write "the {thing}" or "my {thing}".
inline constexpr std::string_view THINGS[] = {
    "charger", "keys", "umbrella", "laptop", "passport", "jacket", "headphones", "wallet", "car",
};
// Nouns without an article, so that they fit after an adjective as well: "Worst {event} ever"
// gives "Worst BBQ ever".
inline constexpr std::string_view EVENTS[] = {
    "concert", "game", "party", "dinner", "meeting", "movie", "wedding", "BBQ", "book club", "trip",
};

// Automated senders behind short codes.
inline constexpr std::string_view AUTOMATED[] = {
    "Your verification code is {code}. Do not share it with anyone.",
    "Northwind Pharmacy: your prescription is ready for pickup.",
    "Contoso Bank: a payment of ${n}.{n} was declined. Reply HELP for help.",
    "Your package from Fabrikam has been delivered.",
    "Reminder: your appointment is {day} at {time}. Reply C to confirm.",
    "Tailspin Air: flight TA{code} is delayed. New departure {time}.",
    "Thanks for voting! Reply STOP to unsubscribe.",
    "{code} is your login code",
};

// One entry is one visible emoji but may be several code points, so it must be copied as a whole
// string. "👍🏽" is a thumb plus a skin tone: eight bytes in UTF-8 and four UTF-16 units.
inline constexpr std::string_view POSITIVE_EMOJI[] = {
    "😂", "❤️", "🎉", "😊", "🥰", "👍🏽", "🙏", "🔥", "💯", "😍", "🥳", "✨",
};
// An emoji-only message draws one to three times, each draw separate, so the same emoji can come
// up twice in a row.
inline constexpr std::string_view NEGATIVE_EMOJI[] = {"😞", "😡", "😭", "🙄", "💔", "😤", "😩"};
// Lengths differ within the list: "⏰" is one UTF-16 unit and "👍" is two, so ranges have to be
// measured with utf16_length and not by counting emoji.
inline constexpr std::string_view NEUTRAL_EMOJI[] = {"👍", "🤔", "👀", "📍", "🚗", "⏰"};
// Sequences of several code points: ZWJ families, skin tones, flags, tags.
inline constexpr std::string_view COMPLEX_EMOJI[] = {
    "👨‍👩‍👧‍👦",
    "👩‍💻",
    "🏳️‍🌈",
    "🧑‍🤝‍🧑",
    "❤️‍🔥",
    "👩🏽‍🍳",
    "👋🏻",
    "🙏🏿",
    "💪🏾",
    "🇺🇸",
    "🇯🇵",
    "🇩🇪",
    "🇧🇷",
    "🇺🇦",
    "🏴󠁧󠁢󠁳󠁣󠁴󠁿",
    "🤷‍♀️",
    "🫶🏼",
};

inline constexpr std::string_view BLANK_TEXTS[] = {" ", "   ", "\n", " \n ", "\t", "\u00a0"};
// compose_text draws from this twice, once for the front and once for the end, so the two sides of
// a text can differ.
inline constexpr std::string_view PADDING[] = {" ", "  ", "\n", " \n", "\t"};

// A new language needs its three phrase lists, a case in phrase_book and, to be borrowed in
// English texts, an entry in FOREIGN_LANGUAGES. English has a special role in compose_text: it is
// what a chat in another language falls back to for part of its messages.
enum class Language : uint8_t {
  English,
  Spanish,
  French,
  German,
  Portuguese,
  Vietnamese,
  Russian,
  Greek,
  Arabic,
  Hebrew,
  Chinese,
  Japanese,
  Hindi,
};
// Holds each language except English once, because a text in English borrows from here and would
// gain nothing from its own list. The order is not that of the enum, and the list is picked from
// with the seeded Rng, so sorting it can change existing texts.
inline constexpr Language FOREIGN_LANGUAGES[] = {
    Language::Spanish, Language::Russian,  Language::Chinese,    Language::French,
    Language::Arabic,  Language::Greek,    Language::Hebrew,     Language::Hindi,
    Language::German,  Language::Japanese, Language::Portuguese, Language::Vietnamese,
};

// The lists in other languages hold no slots: the filler words are English and would land in the
// middle of a Spanish sentence. A line that ends in an emoji gets no period when another follows,
// as its last byte is not ASCII.
inline constexpr std::string_view POSITIVE_ES[] = {
    "¡Qué bien! Me alegro muchísimo",
    "Gracias por todo, eres increíble",
    "¡Feliz cumpleaños! Que pases un día genial 🎂",
    "La cena estuvo buenísima",
    "¡Enhorabuena por el nuevo trabajo!",
};
// Lines without a closing mark get their period only when something is joined on: "Lo siento
// mucho, no fue justo" stays bare as a single message.
inline constexpr std::string_view NEGATIVE_ES[] = {
    "Qué día tan horrible, estoy agotado",
    "Lo siento mucho, no fue justo",
    "Otra vez llega tarde el autobús, qué rabia",
    "Estoy muy preocupada por mi abuela",
};
inline constexpr std::string_view NEUTRAL_ES[] = {
    "¿Dónde estás?",    "Llego en diez minutos", "¿A qué hora quedamos mañana?",
    "Ya estoy en casa", "¿Puedes comprar pan?",
};
// The blank before "!" is French typography and part of the phrase. Joining looks at the last
// character alone, so it has no effect there.
inline constexpr std::string_view POSITIVE_FR[] = {
    "C'est génial, merci beaucoup !",
    "Trop contente de te revoir bientôt",
    "Félicitations, tu l'as bien mérité !",
    "Le dîner était délicieux",
    "Bon anniversaire ! Passe une très belle journée",
};
// The "…" is one character of three bytes. ends_sentence sees the high bit of its last byte and
// adds no period after it.
inline constexpr std::string_view NEGATIVE_FR[] = {
    "Je suis désolé, c'était nul de ma part",
    "Quelle journée pourrie…",
    "Le train est encore en retard, j'en ai marre",
    "Ça m'énerve vraiment",
};
inline constexpr std::string_view NEUTRAL_FR[] = {
    "On se retrouve à quelle heure ?", "Je suis en route",           "Tu peux m'appeler ce soir ?",
    "C'est où exactement ?",           "J'arrive dans cinq minutes",
};
inline constexpr std::string_view POSITIVE_DE[] = {
    "Schön, dass du da warst!",    "Danke, das war ein toller Abend", "Herzlichen Glückwunsch zum Geburtstag! 🎉",
    "Super, ich freu mich riesig", "Das Essen war wirklich lecker",
};
// Lists may differ in length, here four lines against five positive ones, since a Phrases span
// carries its own size.
inline constexpr std::string_view NEGATIVE_DE[] = {
    "Ärgerlich, der Zug fällt schon wieder aus",
    "Mir geht's heute gar nicht gut",
    "Tut mir leid, das war blöd von mir",
    "So ein Mist, ich habe meinen Schlüssel verloren",
};
inline constexpr std::string_view NEUTRAL_DE[] = {
    "Bin gleich da, noch 5 Minuten",      "Wann treffen wir uns?", "Kannst du Brötchen mitbringen?", "Ich bin im Büro",
    "Schreib mir, wenn du zu Hause bist",
};
inline constexpr std::string_view POSITIVE_PT[] = {
    "Obrigado, foi ótimo!",
    "Parabéns! Você merece muito",
    "Que saudade, adorei te ver",
    "A comida estava maravilhosa",
};
// With three lines, a text of several sentences can repeat itself: compose_text goes on drawing
// until its byte target is met and does not exclude lines already used.
inline constexpr std::string_view NEGATIVE_PT[] = {
    "Que dia péssimo, estou exausta",
    "Desculpa, não foi legal da minha parte",
    "O ônibus atrasou de novo, que raiva",
};
inline constexpr std::string_view NEUTRAL_PT[] = {
    "Onde você está?",
    "Chego em dez minutos",
    "Que horas é o jantar?",
    "Já estou em casa",
};
inline constexpr std::string_view POSITIVE_VI[] = {
    "Cảm ơn bạn nhiều lắm!",
    "Tuyệt vời, hẹn gặp lại nhé",
    "Chúc mừng sinh nhật! 🎂",
    "Món phở ngon quá",
};
inline constexpr std::string_view NEGATIVE_VI[] = {"Hôm nay mệt quá", "Xin lỗi, mình sai rồi", "Tắc đường kinh khủng"};
inline constexpr std::string_view NEUTRAL_VI[] = {
    "Bạn đang ở đâu?",
    "Mình sắp đến rồi",
    "Mấy giờ mình gặp nhau?",
    "Tối nay ăn gì?",
};
// Cyrillic letters take two bytes each in UTF-8 but one UTF-16 unit. The length targets in
// compose_text count bytes, so a Russian text reaches them with roughly half the letters of an
// English one.
inline constexpr std::string_view POSITIVE_RU[] = {
    "Спасибо большое, это было здорово!", "Поздравляю! Очень рад за тебя", "С днём рождения! 🎉", "Отличная идея, я за",
    "Было очень вкусно, спасибо",
};
inline constexpr std::string_view NEGATIVE_RU[] = {
    "Ужасный день, всё пошло не так",
    "Извини, я был неправ",
    "Опять пробки, это кошмар",
    "Мне грустно и очень обидно",
};
inline constexpr std::string_view NEUTRAL_RU[] = {
    "Ты где? Я уже на месте", "Буду через десять минут", "Во сколько встречаемся?",
    "Позвони, когда сможешь", "Купи, пожалуйста, хлеб",
};
inline constexpr std::string_view POSITIVE_EL[] = {
    "Ευχαριστώ πολύ, ήταν υπέροχα!",
    "Χρόνια πολλά! 🎂",
    "Τέλεια ιδέα, πάμε!",
    "Συγχαρητήρια, το άξιζες",
};
inline constexpr std::string_view NEGATIVE_EL[] = {"Τι κρίμα, λυπάμαι πολύ", "Κουράστηκα πολύ σήμερα",
                                                   "Συγγνώμη, έκανα λάθος"};
inline constexpr std::string_view NEUTRAL_EL[] = {
    "Πού είσαι;",
    "Έρχομαι σε δέκα λεπτά",
    "Τι ώρα θα βρεθούμε;",
    "Πάρε με τηλέφωνο όταν μπορείς",
};
// Right-to-left text is stored in reading order. The "!" that is displayed at the left end is
// still the last character of the string, which is the one ends_sentence tests.
inline constexpr std::string_view POSITIVE_AR[] = {
    "شكرا جزيلا، كان رائعا!",
    "مبروك! أنا سعيد جدا من أجلك",
    "عيد ميلاد سعيد 🎉",
    "فكرة ممتازة",
};
inline constexpr std::string_view NEGATIVE_AR[] = {"أنا آسف جدا", "كان يوما سيئا جدا", "الزحمة فظيعة اليوم"};
inline constexpr std::string_view NEUTRAL_AR[] = {"أين أنت؟", "سأصل بعد عشر دقائق", "متى نلتقي؟",
                                                  "اتصل بي عندما تستطيع"};
// As with Arabic, the order of the characters in memory is the reading order, whatever an editor
// shows; edit the ends of these strings with that in mind.
inline constexpr std::string_view POSITIVE_HE[] = {"תודה רבה, היה מעולה!", "מזל טוב! 🎉", "יום הולדת שמח!",
                                                   "רעיון מצוין"};
inline constexpr std::string_view NEGATIVE_HE[] = {"מצטער, היה יום נורא", "אני ממש עייף", "איזה באסה, זה בוטל"};
inline constexpr std::string_view NEUTRAL_HE[] = {"איפה אתה?", "אני מגיע בעוד עשר דקות", "מתי נפגשים?",
                                                  "תתקשר אליי כשאתה יכול"};
// The full-width "！" is not ASCII, so it counts as a sentence end. Two lines then join directly:
// "太好了，谢谢你！" and "恭喜恭喜，你太棒了" give "太好了，谢谢你！恭喜恭喜，你太棒了".
inline constexpr std::string_view POSITIVE_ZH[] = {"太好了，谢谢你！", "生日快乐！🎂", "恭喜恭喜，你太棒了",
                                                   "今天的晚饭真好吃"};
inline constexpr std::string_view NEGATIVE_ZH[] = {"今天真倒霉，什么都不顺", "对不起，是我不好", "堵车堵得太厉害了"};
inline constexpr std::string_view NEUTRAL_ZH[] = {"你到哪儿了？", "我十分钟后到", "明天几点见？", "有空给我打电话"};
// Borrowed after an English line with no closing mark, an unspaced line is set off by one blank:
// "On my way 最高だね！". After "Are you home?" it follows without one.
inline constexpr std::string_view POSITIVE_JA[] = {"ありがとう！すごく楽しかった", "誕生日おめでとう！🎉", "最高だね！",
                                                   "美味しかった、ごちそうさま"};
inline constexpr std::string_view NEGATIVE_JA[] = {"最悪な一日だった…", "ごめんね、私が悪かった",
                                                   "電車がまた遅れてる、もう嫌だ"};
inline constexpr std::string_view NEUTRAL_JA[] = {"今どこ？", "あと10分で着くよ", "明日何時に会う？", "後で電話するね"};
// Devanagari characters take three bytes each, so 128 bytes are reached after some 43 of them.
// Vowel signs are code points of their own, and utf16_length counts them separately from their
// consonant.
inline constexpr std::string_view POSITIVE_HI[] = {
    "बहुत बढ़िया, धन्यवाद!",
    "जन्मदिन मुबारक हो! 🎂",
    "बधाई हो, तुमने कमाल कर दिया",
    "खाना बहुत स्वादिष्ट था",
};
inline constexpr std::string_view NEGATIVE_HI[] = {"आज का दिन बहुत खराब था", "माफ़ करना, मेरी गलती थी", "ट्रैफ़िक बहुत बुरा है"};
inline constexpr std::string_view NEUTRAL_HI[] = {
    "तुम कहाँ हो?",
    "मैं दस मिनट में पहुँच रहा हूँ",
    "कल कितने बजे मिलें?",
    "जब समय मिले फ़ोन करना",
};

// Holds views of the constant lists, so copying a book copies no text. The three spans have one
// type and are filled by position: swapping two in phrase_book would compile and give messages the
// wrong tone.
struct PhraseBook {
  Phrases positive, negative, neutral;
  bool spaced;  // Chinese and Japanese run sentences together without a blank
};

// Maps a language to its lists. The switch has no default, so a compiler that checks enum switches
// can point out a language without a case.
inline PhraseBook phrase_book(Language language) {
  switch (language) {
    case Language::English:
      return {POSITIVE_EN, NEGATIVE_EN, NEUTRAL_EN, true};
    case Language::Spanish:
      return {POSITIVE_ES, NEGATIVE_ES, NEUTRAL_ES, true};
    case Language::French:
      return {POSITIVE_FR, NEGATIVE_FR, NEUTRAL_FR, true};
    case Language::German:
      return {POSITIVE_DE, NEGATIVE_DE, NEUTRAL_DE, true};
    case Language::Portuguese:
      return {POSITIVE_PT, NEGATIVE_PT, NEUTRAL_PT, true};
    case Language::Vietnamese:
      return {POSITIVE_VI, NEGATIVE_VI, NEUTRAL_VI, true};
    case Language::Russian:
      return {POSITIVE_RU, NEGATIVE_RU, NEUTRAL_RU, true};
    case Language::Greek:
      return {POSITIVE_EL, NEGATIVE_EL, NEUTRAL_EL, true};
    case Language::Arabic:
      return {POSITIVE_AR, NEGATIVE_AR, NEUTRAL_AR, true};
    case Language::Hebrew:
      return {POSITIVE_HE, NEGATIVE_HE, NEUTRAL_HE, true};
    // false here makes append_sentence leave out the period and blank that it puts between lines
    // of the other languages; Japanese below is treated the same way.
    case Language::Chinese:
      return {POSITIVE_ZH, NEGATIVE_ZH, NEUTRAL_ZH, false};
    case Language::Japanese:
      return {POSITIVE_JA, NEGATIVE_JA, NEUTRAL_JA, false};
    case Language::Hindi:
      return {POSITIVE_HI, NEGATIVE_HI, NEUTRAL_HI, true};
  }
  // Reached only with a value that is no enumerator, such as one made by a cast; English then
  // keeps the result usable.
  return {POSITIVE_EN, NEGATIVE_EN, NEUTRAL_EN, true};
}

// Returns a view of one of the book's lists, which stays valid after the book is gone because the
// lists are constants. compose_text calls it anew for each line, so a long letter can mix tones.
inline Phrases lines_for(const PhraseBook& book, Tone tone) {
  switch (tone) {
    case Tone::Positive:
      return book.positive;
    case Tone::Negative:
      return book.negative;
    case Tone::Neutral:
      return book.neutral;
  }
  // A value outside the enum falls back to the neutral lines, just as emoji_for falls back to the
  // neutral emoji.
  return book.neutral;
}

// Depends on the tone alone: emoji are shared by all languages, so a new language needs none of
// its own.
inline Phrases emoji_for(Tone tone) {
  switch (tone) {
    case Tone::Positive:
      return POSITIVE_EMOJI;
    case Tone::Negative:
      return NEGATIVE_EMOJI;
    case Tone::Neutral:
      return NEUTRAL_EMOJI;
  }
  return NEUTRAL_EMOJI;
}

// All plain ASCII, so to_lower_ascii lowers every letter of them. With 30 first and 20 last names
// there are 600 different pairs; a larger cast has to repeat some.
inline constexpr std::string_view FIRST_NAMES[] = {
    "Olivia", "Liam",  "Sofia", "Mateo", "Aisha", "Noah",  "Yuki", "Chen",  "Priya", "Dmitri",
    "Elena",  "Omar",  "Lea",   "Jonas", "Amara", "Lucas", "Mei",  "Ravi",  "Zoe",   "Hugo",
    "Ines",   "Tariq", "Nadia", "Felix", "Hana",  "Diego", "Maya", "Arjun", "Clara", "Kofi",
};
inline constexpr std::string_view LAST_NAMES[] = {
    "Nguyen", "Garcia", "Schmidt", "Okafor", "Rossi",  "Kim",    "Patel", "Novak", "Cohen", "Haddad",
    "Silva",  "Tanaka", "Ivanova", "Dubois", "Larsen", "Moreau", "Costa", "Ali",   "Weber", "Santos",
};
// The example domains are reserved for documentation, so no address on them reaches a real
// mailbox. "Example.com" differs from "example.com" only in case: it is the same domain for mail,
// but another string, and the handle table's UNIQUE (id, service) compares case.
inline constexpr std::string_view EMAIL_DOMAINS[] = {"example.com", "example.org", "example.net", "Example.com"};
// Titles mix scripts, accents, emoji and a flag made of two code points. "D&D Tuesdays 🐉" also has
// an ampersand, which has to be escaped wherever a title goes into HTML or XML.
inline constexpr std::string_view GROUP_NAMES[] = {
    "Book Club 📚",
    "Weekend Hikers 🥾",
    "Family ❤️",
    "Roommates",
    "Project Falcon",
    "Soirée crêpes 🥞",
    "Семья",
    "Fútbol los jueves ⚽",
    "Οι φίλοι",
    "家族群",
    "Trip to Lisbon 🇵🇹",
    "Office lunch crew",
    "Birthday planning 🎂 (shh!)",
    "D&D Tuesdays 🐉",
    "Ψ Climbing",
    "Neighbours 🏡",
};

}  // namespace threadmere::demo
