#include "cloud/RestRequest.h"

RestRequest::RestRequest (const RestRequest& other)
    : response (other.response), headers (other.headers), verb (other.verb), endpoint (other.endpoint)
{
    fields.getProperties() = const_cast<juce::DynamicObject&> (other.fields).getProperties();
}

RestRequest& RestRequest::operator= (const RestRequest& other)
{
    response = other.response;
    headers = other.headers;
    verb = other.verb;
    endpoint = other.endpoint;
    fields.getProperties() = const_cast<juce::DynamicObject&> (other.fields).getProperties();
    return *this;
}

RestRequest RestRequest::get (const juce::String& address) const  { auto r = *this; r.verb = "GET"; r.endpoint = address; return r; }
RestRequest RestRequest::post (const juce::String& address) const { auto r = *this; r.verb = "POST"; r.endpoint = address; return r; }
RestRequest RestRequest::put (const juce::String& address) const  { auto r = *this; r.verb = "PUT"; r.endpoint = address; return r; }

RestRequest RestRequest::field (const juce::String& name, const juce::var& value)
{
    fields.setProperty (name, value);
    return *this;
}

RestResponse RestRequest::execute() { return response; }

juce::String headersToString (const juce::StringPairArray& headers)
{
    juce::String text;

    for (const auto& key : headers.getAllKeys())
        text << key << ": " << headers[key] << "\n";

    return text;
}
