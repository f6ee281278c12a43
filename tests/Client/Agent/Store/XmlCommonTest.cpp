// Parsing with the data store's settings and the node readers.
#include <gtest/gtest.h>

#include <string>

#include "Client/Agent/Store/DataStoreFixture.h"
#include "Store/CZevaXmlCommon.h"

namespace {

using storetest::DataStoreTest;

class XmlCommonTest : public DataStoreTest {
protected:
    // One document shared by each test; every load replaces its contents.
    pugi::xml_document document;
};

TEST_F(XmlCommonTest, RefusesTextsThatAreNotOneWellFormedDocument) {
    const struct {
        const char* what;
        std::u16string text;
    } cases[] = {
        {"external entity", u"<!DOCTYPE r [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><r>&x;</r>"},
        {"external DTD", u"<!DOCTYPE r SYSTEM \"http://example.invalid/r.dtd\"><r/>"},
        {"internal DTD", u"<!DOCTYPE r [<!ELEMENT r ANY>]><r/>"},
        {"unclosed element", u"<r><a></r>"},
        {"two roots", u"<r/><s/>"},
        {"text beside the root", u"<r/>junk"},
        {"no element", u"<?xml version=\"1.0\"?>"},
        {"empty", u""},
        {"zero character", std::u16string(u"<r>a\0b</r>", 10)},
    };
    for (const auto& c : cases) {
        // A refused text gives S_FALSE rather than a failure code, whatever the reason.
        EXPECT_EQ(CZevaXmlCommon::LoadDocument(document, c.text), S_FALSE) << c.what;
        // After each refusal the document has no child, even when an earlier case is in the same
        // loop.
        EXPECT_FALSE(document.first_child()) << c.what;
    }
}

TEST_F(XmlCommonTest, DropsBlanksBetweenElementsAndKeepsTheDocumentText) {
    ASSERT_EQ(
        CZevaXmlCommon::LoadDocument(
            document,
            u"<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>\r\n<r a=\"1 &amp; 2\">\n  <b>x &lt; y</b>\n  "
            u"<c/>\n</r>"),
        S_OK);
    // The text is wide, so the declaration no longer names an encoding.
    EXPECT_EQ(CZevaXmlCommon::DocumentXml(document),
              u"<?xml version=\"1.0\"?>\r\n<r a=\"1 &amp; 2\"><b>x &lt; y</b><c/></r>\r\n");
    EXPECT_EQ(CZevaXmlCommon::NodeXml(CZevaXmlCommon::SelectSingleNode(document, "r/b")), u"<b>x &lt; y</b>");
}

TEST_F(XmlCommonTest, SelectsTheFirstElementOfEachNameAlongThePath) {
    ASSERT_EQ(CZevaXmlCommon::LoadDocument(document, u"<r><a><b>1</b></a><a><b>2</b><c>3</c></a></r>"), S_OK);
    // Each path segment names a child, starting from the document itself.
    EXPECT_EQ(CZevaXmlCommon::GetChildValue(CZevaXmlCommon::SelectSingleNode(document, "r/a/b")), u"1");
    // Only the first <a> is looked at, so r/a/c does not exist.
    EXPECT_FALSE(CZevaXmlCommon::SelectSingleNode(document, "r/a/c"));
    // A missing middle segment gives a null node rather than searching further.
    EXPECT_FALSE(CZevaXmlCommon::SelectSingleNode(document, "r/x/b"));
}

TEST_F(XmlCommonTest, ChildValueIsTheTextOfAFirstTextChildOnly) {
    ASSERT_EQ(
        CZevaXmlCommon::LoadDocument(
            document,
            u"<r><text>営業</text><empty/><nested><b>x</b>tail</nested><cdata><![CDATA[c]]></cdata></r>"),
        S_OK);
    const pugi::xml_node root = document.child("r");
    EXPECT_EQ(CZevaXmlCommon::GetChildValue(root.child("text")), u"営業");
    // Traced looks for the text in the trace log that the fixture collects.
    EXPECT_TRUE(Traced("GetChildValue() TEXTVALUE=[営業]"));

    // An element with no children gives an empty string and traces the first-child failure.
    EXPECT_EQ(CZevaXmlCommon::GetChildValue(root.child("empty")), u"");
    EXPECT_TRUE(Traced("GetChildValue() Failed to get_firstChild() HRESULT=[1]"));
    // The first child of <nested> is the element <b>, so its tail text is not reached.
    EXPECT_EQ(CZevaXmlCommon::GetChildValue(root.child("nested")), u"");
    // A CDATA section is not a plain text node, so it also yields an empty string, as the trace
    // for a wrong node type shows.
    EXPECT_EQ(CZevaXmlCommon::GetChildValue(root.child("cdata")), u"");
    EXPECT_TRUE(Traced("GetChildValue() Failed to get_nodeType() or Not NODE_TEXT. HRESULT=[0]"));
    // A missing child is a null node and still gives an empty string.
    EXPECT_EQ(CZevaXmlCommon::GetChildValue(root.child("missing")), u"");
}

TEST_F(XmlCommonTest, AttributeValueOrEmptyWithAWarning) {
    ASSERT_EQ(CZevaXmlCommon::LoadDocument(document, u"<r ver=\"1.2.0\"/>"), S_OK);
    const pugi::xml_node root = document.child("r");
    EXPECT_EQ(CZevaXmlCommon::GetAttributeValue(root, "ver"), u"1.2.0");
    EXPECT_TRUE(Traced("GetAttributeValue() Attribute. attr=[ver] val=[1.2.0]"));
    // An absent attribute gives an empty value and traces the name that was asked for.
    EXPECT_EQ(CZevaXmlCommon::GetAttributeValue(root, "date"), u"");
    EXPECT_TRUE(Traced("GetAttributeValue() Failed to getNamedItem() attr=[date] HRESULT=[1]"));
    // A null element has no attributes to search, so a different warning is traced.
    EXPECT_EQ(CZevaXmlCommon::GetAttributeValue(root.child("none"), "ver"), u"");
    EXPECT_TRUE(Traced("GetAttributeValue() Failed to get_attributes() attr=[ver]"));
}

TEST_F(XmlCommonTest, PasswordValuesNeverReachTheTrace) {
    ASSERT_EQ(
        CZevaXmlCommon::LoadDocument(
            document, u"<r><pwd>pw-value-1</pwd><ADMPWD>pw-value-2</ADMPWD><other>visible-value</other></r>"),
        S_OK);
    const pugi::xml_node root = document.child("r");
    EXPECT_EQ(CZevaXmlCommon::GetChildValue(root.child("pwd")), u"pw-value-1");
    EXPECT_EQ(CZevaXmlCommon::GetChildValue(root.child("ADMPWD")), u"pw-value-2");
    EXPECT_EQ(CZevaXmlCommon::GetChildValue(root.child("other")), u"visible-value");
    // The trace is read only after all three values have been fetched.
    const std::string trace = TraceText();
    // The ordinary value shows that tracing is active, so the missing password values show they
    // were kept out rather than never traced.
    EXPECT_NE(trace.find("visible-value"), std::string::npos);
    EXPECT_EQ(trace.find("pw-value"), std::string::npos);
}

} // namespace
