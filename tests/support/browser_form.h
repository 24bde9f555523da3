// A page's form as a browser submits it: the fields its controls carry before anyone types,
// changed as a user would, then posted back URL-encoded with the button pressed.
//
// Subtle: only what a browser sends is taken: ticked boxes alone, the SELECTED option of a
// list (its first when none is), a text area's text; submit buttons only when pressed.
#pragma once

#include <string>
#include <utility>
#include <vector>

using FormFields = std::vector<std::pair<std::string, std::string>>;

// The fields of the first <FORM> of page, in page order, with HTML entities decoded.
FormFields BrowserFormFields(const std::string& page);
// Sets the field's value, or adds it when the form had none of that name; an empty value
// from a box or list the user clears is sent empty, as a browser does.
void SetFormField(FormFields* fields, const std::string& name, const std::string& value);
// Removes the field (a box the user unticks).
void RemoveFormField(FormFields* fields, const std::string& name);
// The value of the field, "" when absent.
std::string FormField(const FormFields& fields, const std::string& name);
// The body a browser posts: every field URL-encoded, then the button pressed.
std::string EncodeFormBody(const FormFields& fields, const std::string& button, const std::string& buttonValue);
