/*
 * Adds people to the archive plan, giving each one or two one-to-one chats and the handles those
 * chats use. add_person chooses the shape of a person's addresses, phone_handle and intern_handle
 * turn them into handle indexes, and add_person_chat appends the chat. Handles are shared through
 * handle_ids_, so the same text on the same service is stored once. People must be added in index
 * order from 0, because member_handle looks up person_first_handle_ by person index. Choices come
 * from the shared rng_, so adding, removing or reordering a draw changes what follows for the same
 * seed.
 */
#include "demo/roster.h"

#include <cctype>
#include <span>

#include "demo/text.h"

namespace threadmere::demo {

// The weights add up to 100, so they read as percentages. A draw of 80 passes Warm (45 left) and
// Mixed (5 left) and lands on Rocky.
ToneProfile random_tone(Rng& rng) {
  static constexpr Weighted<ToneProfile> TONES[] = {
      {35, ToneProfile::Warm},
      {40, ToneProfile::Mixed},
      {10, ToneProfile::Rocky},
      {15, ToneProfile::Work},
  };
  return pick_weighted(rng, std::span<const Weighted<ToneProfile>>(TONES));
}

void Roster::add_person(uint32_t person_index, uint32_t slots_left, Language language) {
  // The position is noted first because one or two chats may follow; the first of them supplies
  // the person's main handle.
  const size_t before = plan_.chats.size();
  add_person_chats(person_index, slots_left, language);
  person_first_handle_.push_back(plan_.chats[before].participants.front());
}

void Roster::add_person_chats(uint32_t person_index, uint32_t slots_left, Language language) {
  const ToneProfile tone = random_tone(rng_);
  // The first twelve people take their own index as variant, so even a small roster shows the
  // special shapes. Later people draw from 1000, which makes each of variants 4 to 11 a one in a
  // thousand case.
  const uint64_t variant = person_index < 12 ? person_index : rng_.below(1000);
  const size_t first_chat = plan_.chats.size();
  // Adds two chats in a row and links each to the other by position: if the first lands at 7,
  // chats 7 and 8 name each other. Nothing may add a chat between them.
  auto twin_chats = [&](uint32_t first_handle, std::string_view first_service, uint32_t second_handle,
                        std::string_view second_service) {
    add_person_chat(first_handle, first_service, language, tone);
    add_person_chat(second_handle, second_service, language, tone);
    plan_.chats[first_chat].twin = static_cast<uint32_t>(first_chat + 1);
    plan_.chats[first_chat + 1].twin = static_cast<uint32_t>(first_chat);
  };
  // A pair needs room for two chats. For later people 92 of the 1000 draws ask for one, spread
  // evenly over the four kinds below; without room they fall through to a single ordinary chat.
  const bool two_chats = slots_left >= 2 && (variant < 4 || (variant >= 12 && variant < 100));
  if (two_chats) {
    switch (variant % 4) {
      case 0:  // reachable by phone and by e-mail
        twin_chats(phone_handle(person_index, PhoneStyle::E164, IMESSAGE), IMESSAGE,
                   intern_handle(email_of(person_index, rng_), IMESSAGE, "", person_index), IMESSAGE);
        break;
      case 1:  // the same number on both services
        twin_chats(phone_handle(person_index, PhoneStyle::E164, IMESSAGE), IMESSAGE,
                   phone_handle(person_index, PhoneStyle::E164, SMS), SMS);
        break;
      case 2:  // the same number written two ways
        twin_chats(phone_handle(person_index, PhoneStyle::E164, IMESSAGE), IMESSAGE,
                   phone_handle(person_index, PhoneStyle::Dressed, SMS), SMS);
        break;
      default: {  // one mailbox, spelled with and without capitals
        std::string email = email_of(person_index, rng_);
        const std::string lowered = to_lower_ascii(email);
        // The two spellings must differ, or intern_handle would return one handle for both chats.
        // When lowering changes nothing, the first character is raised instead.
        if (lowered == email) email[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(email[0])));
        twin_chats(intern_handle(email, IMESSAGE, "", person_index), IMESSAGE,
                   intern_handle(lowered, IMESSAGE, "", person_index), IMESSAGE);
        break;
      }
    }
    return;
  }
  // Devanagari is absent from this table, so it appears only through variant 11.
  static constexpr Weighted<PhoneStyle> STYLES[] = {
      {80, PhoneStyle::E164},  {8, PhoneStyle::Dressed},   {7, PhoneStyle::Local},
      {3, PhoneStyle::Dashed}, {1, PhoneStyle::Fullwidth}, {1, PhoneStyle::ArabicIndic},
  };
  switch (variant) {
    case 4:
      add_person_chat(intern_handle(email_of(person_index, rng_), IMESSAGE, "", person_index), IMESSAGE, language,
                      tone);
      return;
    case 5:
      add_person_chat(phone_handle(person_index, PhoneStyle::Dressed, IMESSAGE), IMESSAGE, language, tone);
      return;
    case 6:
      add_person_chat(phone_handle(person_index, PhoneStyle::Local, SMS), SMS, language, tone);
      return;
    case 7:
      add_person_chat(phone_handle(person_index, PhoneStyle::ArabicIndic, SMS), SMS, language, tone);
      return;
    case 8:
      add_person_chat(phone_handle(person_index, PhoneStyle::E164, IMESSAGE, true), IMESSAGE, language, tone);
      return;
    case 9:
      add_person_chat(phone_handle(person_index, PhoneStyle::Fullwidth, IMESSAGE), IMESSAGE, language, tone);
      return;
    case 10: {  // an address typed with stray blanks around it
      std::string padded = " ";  // appended, not " " + ...: g++ 12 warns falsely (-Wrestrict) on that form
      padded += email_of(person_index, rng_);
      padded += ' ';
      // The blanks become part of the handle's id, as intern_handle compares the text exactly and
      // trims nothing.
      add_person_chat(intern_handle(padded, IMESSAGE, "", person_index), IMESSAGE, language, tone);
      return;
    }
    case 11:
      add_person_chat(phone_handle(person_index, PhoneStyle::Devanagari, SMS), SMS, language, tone);
      return;
    default:
      break;
  }
  // The chances apply in turn: 12% get an e-mail address, then 3% of the remaining people below
  // index 1000 get a "gb" number, and the rest get a "us" number, one in five of them on SMS.
  if (rng_.per_mille(120)) {
    add_person_chat(intern_handle(email_of(person_index, rng_), IMESSAGE, "", person_index), IMESSAGE, language, tone);
  } else if (person_index < 1000 && rng_.per_mille(30)) {
    const bool spaced = rng_.per_mille(300);
    add_person_chat(phone_handle(person_index, spaced ? PhoneStyle::Dressed : PhoneStyle::E164, IMESSAGE, true),
                    IMESSAGE, language, tone);
  } else {
    const std::string_view service = rng_.per_mille(200) ? SMS : IMESSAGE;
    const PhoneStyle style = pick_weighted(rng_, std::span<const Weighted<PhoneStyle>>(STYLES));
    add_person_chat(phone_handle(person_index, style, service), service, language, tone);
  }
}

// Reuses the handle of the person's own first chat when that is on iMessage, so both chats point
// to the same handle. Someone not yet added, or first reached by SMS, gets a handle for the plain
// E164 number.
uint32_t Roster::member_handle(uint32_t person_index, std::string_view service) {
  if (service == SMS) return phone_handle(person_index, PhoneStyle::E164, SMS);
  if (person_index < person_first_handle_.size()) {
    const uint32_t known = person_first_handle_[person_index];
    if (plan_.handles[known].service == IMESSAGE) return known;
  }
  return phone_handle(person_index, PhoneStyle::E164, IMESSAGE);
}

// Returns the index of the handle with this id and service, adding it if new. With five handles
// stored, a new one gets index 5, and asking again returns 5. On a repeat the country and person
// given first are kept.
uint32_t Roster::intern_handle(std::string id, std::string_view service, std::string_view country, uint32_t person) {
  auto [entry, inserted] = handle_ids_.try_emplace({id, std::string(service)}, plan_.handles.size());
  if (inserted) plan_.handles.push_back({std::move(id), service, country, person});
  return static_cast<uint32_t>(entry->second);
}

ChatPlan& Roster::add_chat(ChatKind kind, std::string_view service) {
  ChatPlan& chat = plan_.chats.emplace_back();
  chat.kind = kind;
  chat.service = service;
  return chat;
}

// The style changes only how the number is written, but each spelling and service makes a separate
// handle.
uint32_t Roster::phone_handle(uint32_t person_index, PhoneStyle style, std::string_view service, bool uk) {
  return intern_handle(format_phone(phone_number_of(person_index, uk), style), service, uk ? "gb" : "us", person_index);
}

void Roster::add_person_chat(uint32_t handle, std::string_view service, Language language, ToneProfile tone) {
  ChatPlan& chat = add_chat(ChatKind::Person, service);
  chat.participants.push_back(handle);
  chat.language = language;
  chat.tone = tone;
  // Six chats in ten have their name set to an empty string; the others keep the initial value
  // from ChatPlan.
  if (rng_.per_mille(600)) chat.display_name = std::string();
}

}  // namespace threadmere::demo
