// What the page says while a long first analysis runs. The service answers
// one request at a time and caches what it computed, so only the first look at
// a big conversation or archive is slow; the note says what it is busy with.
import { formatNumber, plural } from "./format.js";

export const SLOW_AFTER_MS = 1000;

const WORK = {
  home: "Counting every message of your archive",
  summary: "Counting {messages} and scoring the tone of the newest ones",
  overview: "Counting {messages}",
  activity: "Counting {messages} by day, weekday and time of day",
  language: "Counting the words of {messages} and scoring their tone",
  insights: "Finding streaks, reply times and emoji among {messages}",
  "archive-insights": "Finding streaks, reply times and emoji among every message of your archive",
  messages: "Finding the messages of this scope among {messages}",
  media: "Finding the pictures among {messages}",
};

// `count` is the list's message count (an estimate), or undefined before the list is in.
export function loadingNote(kind, count) {
  const messages = count === undefined || count === null ? "this conversation’s messages"
    : `about ${plural(count, "message")}`;
  const work = (WORK[kind] ?? "Working").replace("{messages}", messages);
  return `${work}. The first look takes a while on a large archive; later ones are quick.`;
}

export function elapsedText(ms) {
  return `${formatNumber(Math.floor(ms / 1000))} s`;
}
