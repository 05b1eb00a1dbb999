/*
 * A REST call as a copyable value. Its builder methods return modified copies that carry the
 * headers and fields. execute sends these through the web fetch layer and maps the outcome into
 * the stored response. It parses the body as JSON only when the nesting depth allows it.
 */
#include "cloud/RestRequest.h"
#include "core/JsonNesting.h"
#include "cloud/WebFetch.h"

RestRequest::RestRequest (const RestRequest& other)
    : response (other.response), headers (other.headers), verb (other.verb), endpoint (other.endpoint)
{
    // The fields are copied as a property set into this object's own DynamicObject, not shared
    // with the other request.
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

// Each builder copies the whole request, response included, so the shared original keeps its own
// verb and address.
RestRequest RestRequest::get (const juce::String& address) const  { auto r = *this; r.verb = "GET"; r.endpoint = address; return r; }
RestRequest RestRequest::post (const juce::String& address) const { auto r = *this; r.verb = "POST"; r.endpoint = address; return r; }
RestRequest RestRequest::put (const juce::String& address) const  { auto r = *this; r.verb = "PUT"; r.endpoint = address; return r; }

// Unlike the builders, field changes this request itself and then returns a copy. In a chain like
// get(a).field(...), the temporary from get is filled.
RestRequest RestRequest::field (const juce::String& name, const juce::var& value)
{
    fields.setProperty (name, value);
    return *this;
}

RestResponse RestRequest::execute()
{
    auto url = juce::URL (endpoint);

    // Without fields no body is attached. With fields, the JSON object is sent as POST data
    // whatever the verb is.
    if (! fields.getProperties().isEmpty())
    {
        juce::MemoryOutputStream body;
        juce::JSON::writeToStream (body, juce::var (new juce::DynamicObject (fields)), false, 20);
        url = url.withPOSTData (body.toString());
    }

    WebFetchOptions options;
    options.extraHeaders = headersToString (headers);
    options.verb = verb;

    auto answer = fetchWebResource (url, options);

    switch (answer.outcome)
    {
        case WebFetchResult::Outcome::noAnswer:
            response.result = juce::Result::fail ("HTTP request failed, check your internet connection");
            // Status 0 marks an answer that never arrived or was refused as too large, which is
            // distinct from any HTTP status.
            response.status = 0;
            break;

        case WebFetchResult::Outcome::tooLarge:
            response.result = juce::Result::fail ("HTTP answer larger than " + juce::File::descriptionOfSizeInBytes ((juce::int64) maximumAnswerBytes));
            response.status = 0;
            break;

        case WebFetchResult::Outcome::complete:
            response.status = answer.status;
            response.headers = answer.headers;
            response.bodyAsString = answer.body.toString();
            // The body is reset first, so a failed parse or a refused nesting leaves no value from
            // an earlier call on this request.
            response.body = juce::var();

            // The framework's JSON reader recurses once per level.
            if (isJsonNestingWithin ((const char*) answer.body.getData(), answer.body.getSize()))
                response.result = juce::JSON::parse (response.bodyAsString, response.body);
            else
                response.result = juce::Result::fail ("JSON nested too deeply");
            break;
    }

    // The response is also kept in this request, so a later execute starts from it.
    return response;
}

juce::String headersToString (const juce::StringPairArray& headers)
{
    juce::String text;

    for (const auto& key : headers.getAllKeys())
        text << key << ": " << headers[key] << "\n";

    return text;
}
