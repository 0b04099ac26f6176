/*
 * Holds raw JSON replies that the credits gallery pages hand to the fake gateway. The two account
 * replies share every number and the budget block. The Turkish one carries only the daily-cap
 * warning, so its page shows translated text with one warning instead of two. Each string is a raw
 * literal, so its quotes and the percent sign reach the parser untouched.
 */
#pragma once

// Account replies the credits pages show.

namespace quilgallery::credits {

// A signed-in account near its daily cap, with a warning and a critical budget warning.
inline constexpr const char* busyAccount = R"({
    "email": "ada.lovelace@lumigrove.example", "available_micros": 2500000, "held_micros": 125000,
    "current_app_budget": {"app": "QuilConvert", "daily_limit_credits": 100, "monthly_limit_credits": 1000,
                           "spent_today_credits": 95, "spent_month_credits": 420.5, "near_limit": true},
    "budget_warnings": [
        {"kind": "daily_cap", "severity": "warning", "message": "QuilConvert has used 95% of its daily cap."},
        {"kind": "low_balance", "severity": "critical", "message": "Your balance is close to zero: top up to keep AI features running."}]})";

// The same account in Turkish words.
inline constexpr const char* busyAccountTurkish = R"({
    "email": "ada.lovelace@lumigrove.example", "available_micros": 2500000, "held_micros": 125000,
    "current_app_budget": {"app": "QuilConvert", "daily_limit_credits": 100, "monthly_limit_credits": 1000,
                           "spent_today_credits": 95, "spent_month_credits": 420.5, "near_limit": true},
    "budget_warnings": [
        {"kind": "daily_cap", "severity": "warning", "message": "QuilConvert günlük limitinin %95'ini kullandı."}]})";

// A device sign-in start reply in the OAuth device-grant shape: the codes, the page to open with
// and without the code filled in, and expires_in and interval in seconds (600 is ten minutes, one
// poll each 5).
inline constexpr const char* deviceStart = R"({"device_code": "gallery-device", "user_code": "WXYZ-1234",
    "verification_uri": "https://account.lumigrove.example/device",
    "verification_uri_complete": "https://account.lumigrove.example/device?code=WXYZ-1234",
    "expires_in": 600, "interval": 5})";

} // namespace quilgallery::credits
