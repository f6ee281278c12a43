// Reading a sealed policy file: its values, its XML text and its product list.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Client/Agent/Store/DataStoreFixture.h"
#include "Store/CZevaPolicy.h"

namespace {

using storetest::DataStoreTest;
using storetest::Replaced;

// The text with every element of that name renamed, so that it is missing.
std::u16string WithElementRenamed(std::u16string text, const std::u16string& name) {
    // The open, open-with-attributes, self-closing and closing forms are each matched with their
    // trailing character, so renaming "policy" leaves "<policydetail>" untouched.
    for (const std::u16string& tag :
         {u"<" + name + u">", u"<" + name + u" ", u"<" + name + u"/>", u"</" + name + u">"}) {
        // An "x" goes just before the name, so with name "sso" the tag "<sso>" becomes "<xsso>"
        // and "</sso>" becomes "</xsso>".
        const std::u16string renamed = tag.substr(0, tag.find(name)) + u"x" + tag.substr(tag.find(name));
        // The search goes on after the inserted text, so a replacement is never matched again.
        for (size_t at = text.find(tag); at != std::u16string::npos; at = text.find(tag, at + renamed.size()))
            text.replace(at, tag.size(), renamed);
    }
    return text;
}

class PolicyTest : public DataStoreTest {
protected:
    // The fixture is sealed with the client key into the policy folder; the return is
    // LoadPolicyFile's code, 0 on success.
    DWORD LoadFixture() {
        Seal(storetest::kClientKey, Fixture("policy.xml"), PolicyPath(u"Taro.zea"));
        return policy.LoadPolicyFile(PolicyPath(u"Taro.zea"));
    }

    // Configures products in the registry the way the installer does and lets
    // the configuration manager read them.
    void ConfigureProducts(const std::vector<std::pair<std::u16string, std::u16string>>& products) {
        using plat::reg::Hive;
        // The same vector receives both sealed keys; each SetBinary stores it before CZESealData
        // refills it.
        std::vector<BYTE> sealed;
        plat::reg::Key common, client, config, entry;
        ASSERT_EQ(common.Create(Hive::LocalMachine, u"SOFTWARE\\VRO\\ZEZODIVIZ"), ERROR_SUCCESS);
        ASSERT_EQ(g_ZevaUtil.CZESealData(m_comManager->GetBuiltinKey(), storetest::kComKey, 32, sealed), 0u);
        ASSERT_EQ(common.SetBinary(u"ComKey", sealed), ERROR_SUCCESS);
        ASSERT_EQ(g_ZevaUtil.CZESealData(m_comManager->GetBuiltinKey(), storetest::kClientKey, 32, sealed),
                  0u);
        ASSERT_EQ(common.SetBinary(u"ClientKey", sealed), ERROR_SUCCESS);
        ASSERT_EQ(client.Create(Hive::LocalMachine, u"SOFTWARE\\VRO\\ZEZODIVIZ\\Zeva\\Client"),
                  ERROR_SUCCESS);
        ASSERT_EQ(client.SetString(u"InstallDirPath", storetest::kInstallDir), ERROR_SUCCESS);
        ASSERT_EQ(config.Create(Hive::LocalMachine, u"SOFTWARE\\VRO\\ZEZODIVIZ\\Zeva\\Client\\Config"),
                  ERROR_SUCCESS);
        ASSERT_EQ(config.SetString(u"NetworkUser", u""), ERROR_SUCCESS);
        // Every product gets its own key under Products, with a display name and both ServiceWatch
        // and ResponseManage set to 1.
        for (const auto& [id, name] : products) {
            ASSERT_EQ(entry.Create(Hive::LocalMachine,
                                   u"SOFTWARE\\VRO\\ZEZODIVIZ\\Zeva\\Client\\Application\\Products\\" + id),
                      ERROR_SUCCESS);
            ASSERT_EQ(entry.SetString(u"DisplayName", name), ERROR_SUCCESS);
            ASSERT_EQ(entry.SetDword(u"ServiceWatch", 1), ERROR_SUCCESS);
            ASSERT_EQ(entry.SetDword(u"ResponseManage", 1), ERROR_SUCCESS);
        }
        // The manager reads the products only here, so configuration written after this call would
        // not be seen.
        ASSERT_TRUE(m_comManager->ReadZevaRegistry());
    }

    CZevaPolicy policy;
};

TEST_F(PolicyTest, LoadsTheValuesOfASealedPolicyFile) {
    ASSERT_EQ(LoadFixture(), 0u);
    EXPECT_EQ(policy.GetVersion(), u"1.2.0");
    EXPECT_EQ(policy.GetDate(), u"20240401");
    EXPECT_EQ(policy.GetType(), u"policy");
    EXPECT_EQ(policy.GetUserId(), u"taro"); // only the first user counts
    EXPECT_EQ(policy.GetPolicyName(), u"営業部ポリシー");
    EXPECT_EQ(policy.GetStartDate(), u"20240401000000");
    EXPECT_EQ(policy.GetEndDate(), u"20251231235959");
    EXPECT_EQ(policy.GetComment(), u"営業部の標準");
    EXPECT_EQ(policy.GetSso(), u"1");
    EXPECT_EQ(policy.GetAuthMedia(), u"2");
    EXPECT_EQ(policy.GetAuthMediaType(), u"1");
    EXPECT_EQ(policy.GetAuthMediaName(), u"FeliCa");
    EXPECT_TRUE(Traced("LoadXML() Get Node. name=[<authmedia>]"));

    BSTR xml;
    ASSERT_EQ(policy.GetPolicyInfo(xml), 0u);
    // The XML text starts with a declaration and CRLF, then the root element carrying the version
    // as ver.
    EXPECT_TRUE(xml.starts_with(u"<?xml version=\"1.0\"?>\r\n<quillmar_c ver=\"1.2.0\""));
    // The XML text is itself a policy text with the same values.
    CZevaPolicy again;
    ASSERT_TRUE(again.LoadXML(xml));
    EXPECT_EQ(again.GetPolicyName(), policy.GetPolicyName());
}

// The same object is reused, and no iteration ever loads, so the failed loads never leave a policy
// name behind.
TEST_F(PolicyTest, AMissingElementFailsTheLoadAndAMissingTextReadsEmpty) {
    for (const char* node :
         {"users", "user", "policy", "startdate", "enddate", "comment", "sso", "authmedia"}) {
        const std::u16string text = WithElementRenamed(Fixture("policy.xml"), plat::text::FromUtf8(node));
        EXPECT_FALSE(policy.LoadXML(text)) << node;
        EXPECT_FALSE(policy.IsLoaded()) << node;
        EXPECT_EQ(policy.GetPolicyName(), u"") << node;
        EXPECT_TRUE(
            Traced(std::string("LoadXML() Failed to selectSingleNode() Node=[") + node + "] HRESULT=[1]"))
            << node;
    }
    // An empty element still loads: only its text is missing, and it reads as "" with a trace
    // line.
    ASSERT_TRUE(policy.LoadXML(Replaced(Fixture("policy.xml"), u"<sso>1</sso>", u"<sso/>")));
    EXPECT_EQ(policy.GetSso(), u"");
    EXPECT_TRUE(Traced("GetChildValue() Failed to get_firstChild()"));
}

TEST_F(PolicyTest, FileThatDoesNotOpenOrParseFails) {
    // A file that does not exist, a file sealed with another key, and a file that does not parse
    // all give 1, each with its own trace line.
    EXPECT_EQ(policy.LoadPolicyFile(PolicyPath(u"none.zea")), 1u);
    EXPECT_TRUE(Traced("LoadPolicyFile() Failed to g_ZevaUtil.CZEUnseal() RESULT=[2]"));

    Seal(storetest::kOtherKey, Fixture("policy.xml"), PolicyPath(u"other.zea"));
    EXPECT_EQ(policy.LoadPolicyFile(PolicyPath(u"other.zea")), 1u);
    EXPECT_TRUE(Traced("LoadPolicyFile() Failed to g_ZevaUtil.CZEUnseal() RESULT=[6]"));

    Seal(storetest::kClientKey, u"<quillmar_c ver=\"1.2.0\">", PolicyPath(u"broken.zea"));
    EXPECT_EQ(policy.LoadPolicyFile(PolicyPath(u"broken.zea")), 1u);
    EXPECT_TRUE(Traced("LoadXML() Failed to loadXML() HRESULT=[1]"));
    EXPECT_TRUE(Traced("LoadPolicyFile() Failed to LoadXML()"));

    // After the failed loads the object holds no document, so all three getters return 1.
    BSTR text = u"untouched";
    EXPECT_EQ(policy.GetPolicyInfo(text), 1u);
    EXPECT_TRUE(Traced("GetPolicyInfo() IXMLDOMDocumentPtr is Null"));
    std::u16string products;
    EXPECT_EQ(policy.GetPolicyProductInf(products), 1u);
    EXPECT_TRUE(Traced("GetPolicyProductInf() IXMLDOMDocumentPtr is Null"));
    EXPECT_EQ(policy.GetPolicyProductDetail(u"P101", u"1", u"2.0", text), 1u);
    EXPECT_TRUE(Traced("GetPolicyProductDetail() IXMLDOMDocumentPtr is Null"));
}

TEST_F(PolicyTest, ProductListNamesConfiguredProductsAndKeepsUnknownOnes) {
    ConfigureProducts({{u"P101", u"持ち出し制御"}, {u"P200", u"ログ収集"}});
    ASSERT_EQ(LoadFixture(), 0u);
    std::u16string products;
    ASSERT_EQ(policy.GetPolicyProductInf(products), 0u);
    // One line per product of the policy, in document order, as id, status, version and name
    // separated by tabs and ended by CRLF. The name is looked up ignoring case, so p101 gets one
    // too, while P999 is not configured and gets an empty name. The configured P200 is not in the
    // policy and is not listed.
    EXPECT_EQ(products, u"P101\t1\t2.0\t持ち出し制御\r\n"
                        u"P999\t0\t1.0\t\r\n"
                        u"p101\t1\t3.0\t持ち出し制御\r\n");
    EXPECT_TRUE(Traced("GetPolicyProductInf() AP NAME=[持ち出し制御]"));
    EXPECT_TRUE(Traced("GetPolicyProductInf() ProductInfo=["));
}

TEST_F(PolicyTest, ProductListOfEmptyOrMissingProducts) {
    const std::u16string text = Fixture("policy.xml");
    // Only the children of <products> are cut out, leaving an empty element.
    const size_t start = text.find(u"<products>") + std::u16string_view(u"<products>").size();
    ASSERT_TRUE(policy.LoadXML(text.substr(0, start) + text.substr(text.find(u"</products>"))));
    std::u16string products = u"stale";
    // An empty list returns 0 and clears the output, so "stale" becomes "".
    EXPECT_EQ(policy.GetPolicyProductInf(products), 0u);
    EXPECT_EQ(products, u"");

    // With <products> or <policydetail> missing, both the list and the detail lookup return 1.
    for (const char16_t* missing : {u"products", u"policydetail"}) {
        ASSERT_TRUE(policy.LoadXML(WithElementRenamed(text, missing)));
        EXPECT_EQ(policy.GetPolicyProductInf(products), 1u);
        BSTR comment;
        EXPECT_EQ(policy.GetPolicyProductDetail(u"P101", u"1", u"2.0", comment), 1u);
    }
    EXPECT_TRUE(Traced("GetPolicyProductInf() Failed to selectSingleNode() "
                       "Node=[quillmar_c/policy/policydetail/products] HRESULT=[1]"));
    EXPECT_TRUE(Traced("GetPolicyProductDetail() Failed to selectSingleNode()"));
}

TEST_F(PolicyTest, ProductDetailIsTheCommentOfTheFirstMatchIgnoringCase) {
    ASSERT_EQ(LoadFixture(), 0u);
    // A product matches on id ignoring case, status and version; the first match gives its
    // comment. With no match the comment is "" and the return is still 0, as with P999 at status 1
    // or an absent P300.
    const struct {
        std::u16string id, status, version, comment;
    } cases[] = {
        {u"p101", u"1", u"2.0", u"持ち出し制御"},
        {u"P101", u"1", u"3.0", u"新版"},
        {u"P999", u"0", u"1.0", u"未登録の製品"},
        {u"P999", u"1", u"1.0", u""},
        {u"P300", u"1", u"2.0", u""},
    };
    for (const auto& c : cases) {
        // The comment starts as "stale", so an expected "" shows the output was overwritten.
        BSTR comment = u"stale";
        EXPECT_EQ(policy.GetPolicyProductDetail(c.id, c.status, c.version, comment), 0u);
        EXPECT_EQ(comment, c.comment) << plat::text::ToUtf8(c.id + u"/" + c.version);
    }
    EXPECT_TRUE(Traced("GetPolicyProductDetail() comment=[新版]"));
}

} // namespace
